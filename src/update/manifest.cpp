/*
 * Turns the text of an update response into a checked Manifest, and renders manifests as text.
 * Text goes through parse_json_body to a JSON tree, and read_manifest takes that tree apart:
 * members_of finds the six members in either accepted form, then small readers check the type and
 * content of each one. Failures travel as Result values, and the first one ends the read, so a
 * caller gets either a complete record or one message. The describe functions work the other way,
 * and describe_json also quotes offending strings in error messages.
 */
#include "update/manifest.hpp"

#include <fmt/format.h>
#include <exception>

#include "update/url_text.hpp"

namespace velquinor::update {
namespace {

using json = nlohmann::json;

// How a JSON value is named in "invalid type" messages.
std::string kind_of(const json& v) {
    // Parsed JSON text yields number_integer for negative numbers and number_unsigned for the
    // others, so the two cases read different C++ types. A value such as 18446744073709551615 fits
    // only the unsigned one.
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<std::uint64_t>());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", v.get<double>());
        case json::value_t::string:
            // describe_json adds the quotes and escapes control characters, so a string holding a
            // line break still gives a one-line message.
            return "string " + describe_json(v);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

Unexpected<Error> invalid_type(const json& v, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", kind_of(v), expected));
}

// A member that may be absent or null.
Result<std::optional<std::string>> optional_string(const json* v) {
    // Absent and null both give an empty optional, while an empty string stays a set value.
    // Callers that require the field must test for it themselves.
    if (v == nullptr || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return invalid_type(*v, "a string");
    return v->get<std::string>();
}

Result<std::string> absolute_url(const json& v) {
    if (!v.is_string()) return invalid_type(v, "a URL string");
    // The parser's result is kept, not the input, so the stored text can differ from what the
    // manifest held.
    return parse_url_href(v.get_ref<const std::string&>());
}

Result<Version> read_version(const json& v) {
    if (!v.is_string()) return invalid_type(v, "a version string");
    // The view points into the string owned by v, so stripping the prefix copies nothing. Only a
    // lowercase "v" is removed: "vv1.2.3" becomes "1.2.3", while "V1.2.3" goes to parse_version
    // unchanged.
    std::string_view text = v.get_ref<const std::string&>();
    // All leading "v"s go; what is left must be a semantic version.
    while (text.starts_with('v')) text.remove_prefix(1);
    return parse_version(text);
}

Result<PlatformEntry> read_platform_entry(const std::string& key, const json& v) {
    if (!v.is_object()) return invalid_type(v, fmt::format("a platform entry for `{}`", key));
    // Both members must be present before either is checked, so an entry with a bad URL and no
    // signature reports the missing signature. A null counts as present here and fails later as an
    // invalid type.
    const auto url = v.find("url");
    if (url == v.end()) return fail(fmt::format("missing field `url` in platform `{}`", key));
    const auto signature = v.find("signature");
    if (signature == v.end()) return fail(fmt::format("missing field `signature` in platform `{}`", key));
    auto href = absolute_url(*url);
    if (!href) return Unexpected(href.error());
    if (!signature->is_string()) return invalid_type(*signature, "a signature string");
    return PlatformEntry{std::move(*href), signature->get<std::string>()};
}

// The six members, whichever form they arrived in; nullptr for absent.
struct Members {
    // The pointers refer into the JSON value given to members_of, which must outlive this struct.
    // A JSON null still gets a non-null pointer, so each reader decides what null means.
    const json* version = nullptr;
    const json* notes = nullptr;
    const json* pub_date = nullptr;
    const json* platforms = nullptr;
    const json* url = nullptr;
    const json* signature = nullptr;
};

Result<Members> members_of(const json& value) {
    Members m;
    if (value.is_array()) {
        // The array form has no names to tell members apart, so the length must match exactly; an
        // unused slot has to be filled with null.
        if (value.size() != 6)
            return fail(fmt::format("invalid length {}, expected an array of 6 elements", value.size()));
        m = {&value[0], &value[1], &value[2], &value[3], &value[4], &value[5]};
        return m;
    }
    if (!value.is_object()) return invalid_type(value, "a release manifest object");
    const auto member = [&value](const char* name) -> const json* {
        const auto it = value.find(name);
        return it == value.end() ? nullptr : &*it;
    };
    const json* version = member("version");
    const json* name = member("name");
    // `name` is an alias of `version`. Having both is an error even if one is null or the two
    // agree, since only presence is tested.
    if (version && name) return fail("duplicate field `version`");
    m.version = version ? version : name;
    m.notes = member("notes");
    m.pub_date = member("pub_date");
    m.platforms = member("platforms");
    m.url = member("url");
    m.signature = member("signature");
    return m;
}

}  // namespace

Result<json> parse_json_body(std::string_view body) {
    // Not derived from std::exception, so it gets its own handler and message below.
    struct TooDeep {};
    // The callback sees every container as it opens, with its depth; throwing
    // ends the parse before anything deeper is built.
    const json::parser_callback_t limit = [](int depth, json::parse_event_t event, json&) {
        // The outermost container opens at depth 0, so with a limit of 64 the 64th level opens at
        // depth 63 and passes, and the 65th throws.
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth)
            throw TooDeep{};
        return true;
    };
    try {
        return json::parse(body, limit);
    } catch (const TooDeep&) {
        return fail(fmt::format("JSON nesting is deeper than {} levels", kMaxJsonDepth));
    } catch (const std::exception& e) {
        // The reader's own message (json::exception), or running out of memory.
        return fail(e.what());
    }
}

Result<Manifest> read_manifest(const json& value) {
    auto members = members_of(value);
    if (!members) return Unexpected(members.error());
    // These pointers lead into `value`, which the caller keeps alive for the whole call.
    const Members& m = *members;

    Manifest out;
    if (m.version == nullptr) return fail("missing field `version`");
    auto version = read_version(*m.version);
    if (!version) return Unexpected(version.error());
    out.version = std::move(*version);

    auto notes = optional_string(m.notes);
    if (!notes) return Unexpected(notes.error());
    out.notes = std::move(*notes);

    // Only the type is checked here. The text is parsed after the remaining fields, so a wrong
    // type in `platforms`, `url` or `signature` is reported before a malformed date.
    auto pub_date = optional_string(m.pub_date);
    if (!pub_date) return Unexpected(pub_date.error());

    // Null means the same as absent and leaves the flat form in force. An empty object still
    // selects the per-platform form, with no entries.
    if (m.platforms && !m.platforms->is_null()) {
        if (!m.platforms->is_object()) return invalid_type(*m.platforms, "a map of platforms");
        std::map<std::string, PlatformEntry> platforms;
        for (const auto& [key, entry] : m.platforms->items()) {
            auto read = read_platform_entry(key, entry);
            // One bad entry fails the whole manifest, even if it is for a platform the caller
            // doesn't run on.
            if (!read) return Unexpected(read.error());
            platforms.emplace(key, std::move(*read));
        }
        out.platforms = std::move(platforms);
    }
    // Read even when `platforms` is set, so a malformed top-level URL fails the manifest although
    // a good one would be dropped below.
    if (m.url && !m.url->is_null()) {
        auto href = absolute_url(*m.url);
        if (!href) return Unexpected(href.error());
        out.url = std::move(*href);
    }
    auto signature = optional_string(m.signature);
    if (!signature) return Unexpected(signature.error());
    out.signature = std::move(*signature);

    // A publication time must be a valid date-time.
    if (pub_date->has_value()) {
        auto parsed = parse_rfc3339(**pub_date);
        if (!parsed) return fail("invalid value for `pub_date`: " + parsed.error().text);
        out.pub_date = *parsed;
    }
    // With `platforms`, the top-level pair plays no part.
    if (out.platforms) {
        out.url.reset();
        out.signature.reset();
        return out;
    }
    // Otherwise the flat form needs both.
    if (!out.url) return fail("the `url` field was not set on the updater response");
    if (!out.signature) return fail("the `signature` field was not set on the updater response");
    return out;
}

std::string describe_json(const json& value) {
    // An indent of -1 keeps the output on one line. The replace handler puts U+FFFD in place of
    // invalid UTF-8, where the default handler would throw.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string describe(const Manifest& m) {
    const auto quoted = [](const std::optional<std::string>& s) {
        return s ? describe_json(json(*s)) : "none";
    };
    std::string out = "Manifest { version: " + to_string(m.version) + ", notes: " + quoted(m.notes) +
                      ", pub_date: " + (m.pub_date ? to_string(*m.pub_date) : "none");
    if (m.platforms) {
        out += ", platforms: {";
        bool first = true;
        for (const auto& [key, entry] : *m.platforms) {
            // The first entry is preceded by a space and later ones by a comma, so an empty map
            // renders as "{ }" and one entry as "{ "key": { url: ..., signature: "..." } }".
            out += fmt::format("{}{}: {{ url: {}, signature: {} }}", first ? " " : ", ",
                               describe_json(json(key)), entry.url, describe_json(json(entry.signature)));
            first = false;
        }
        out += " }";
    } else {
        out += ", url: " + quoted(m.url) + ", signature: " + quoted(m.signature);
    }
    return out + " }";
}

}  // namespace velquinor::update
