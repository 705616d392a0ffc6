/*
 * Carries an update check from the settings block to a decision. The block is validated into a
 * config, which is joined with the build's facts and the running version into an Updater; the
 * check then asks that instance's endpoints in turn until one settles the matter. Expected
 * failures travel as Result values: some end the check, others only move it on to the next
 * endpoint. The outcome is a record, an empty optional for no update, or an error; no package is
 * fetched or installed here.
 */
#include "update/updater.hpp"

#include <fmt/format.h>
#include <system_error>

#include "platform/log.hpp"
#include "platform/process.hpp"
#include "update/url_text.hpp"
#include "url/text_tools.hpp"

namespace velquinor::update {
namespace {

using json = nlohmann::json;
using platform::Level;
using platform::logf;
constexpr std::string_view kLog = platform::target::updater;

constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Names a JSON value's type for the settings error messages; signed and unsigned integers share
// one name.
std::string type_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer";
        case json::value_t::number_float:
            return "floating point";
        case json::value_t::string:
            return "string";
        case json::value_t::array:
            return "sequence";
        // Objects land here, together with the library's binary and discarded types.
        default:
            return "map";
    }
}

// Control bytes, "+" and every byte from 0x80 up become "%XX".
std::string percent_encode_version(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // The cast matters where char is signed: a byte from 0x80 up would be negative, slip past
        // the range tests and give a wrong index into kHex.
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x1F || b == 0x7F || b == '+' || b >= 0x80) {
            out += '%';
            // High half first: '+' is 0x2B and becomes "%2B", so "1.0.0+5" turns into "1.0.0%2B5".
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a value that contains `from` is not expanded
    // again and the loop ends. `from` must not be empty, since an empty pattern matches at every
    // position.
    for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// Folds ASCII letters only and ignores the locale, which suits HTTP header names.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Redirect codes are outside the range, so a 3xx status that reaches the check counts as a failed
// answer.
bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

Result<UpdaterConfig> read_updater_config(const json& block) {
    // A null block is treated as an empty one, so it fails on the missing pubkey and not on its
    // type.
    const json b = block.is_null() ? json::object() : block;
    if (!b.is_object())
        return fail(fmt::format("invalid type: {}, expected the updater settings map", type_name(b)));

    UpdaterConfig config;
    // Absent and null mean the same: the list stays empty. That is accepted here and refused later
    // by build_updater.
    if (const auto it = b.find("endpoints"); it != b.end() && !it->is_null()) {
        if (!it->is_array())
            return fail(fmt::format("invalid type: {}, expected a list of URLs", type_name(*it)));
        for (const json& endpoint : *it) {
            if (!endpoint.is_string())
                return fail(fmt::format("invalid type: {}, expected a URL string", type_name(endpoint)));
            auto url = parse_url(endpoint.get_ref<const std::string&>());
            if (!url) return Unexpected(url.error());
            // The scheme comes from the parsed URL, not from the raw text, and a single endpoint
            // without https fails the whole block.
            if (url->scheme != "https") return fail(std::string(kInsecureEndpoint));
            // The parser's spelling is kept, so braces in a template's path may be percent-encoded
            // by now; endpoint_url expects that.
            config.endpoints.push_back(std::move(url->href));
        }
    }
    const auto pubkey = b.find("pubkey");
    // Unlike the other two settings this one is required, and an explicit null is refused by the
    // type check below. The content of the string is not examined.
    if (pubkey == b.end()) return fail("missing field `pubkey`");
    if (!pubkey->is_string())
        return fail(fmt::format("invalid type: {}, expected a string", type_name(*pubkey)));
    config.pubkey = pubkey->get<std::string>();
    if (const auto it = b.find("allowDowngrades"); it != b.end() && !it->is_null()) {
        if (!it->is_boolean())
            return fail(fmt::format("invalid type: {}, expected a boolean", type_name(*it)));
        config.allow_downgrades = it->get<bool>();
    }
    return config;
}

// The bytes go through a u8string because on Windows a path made from a plain narrow string would
// be decoded with the system's code page instead of UTF-8.
Result<std::filesystem::path> current_program_path() {
    auto path = platform::executable_path();
    if (!path) return Unexpected(path.error());
    // UTF-8 on both systems.
    return std::filesystem::path(std::u8string(path->begin(), path->end()));
}

// The program path arrives as a Result so that a failure to read it is reported from here, after
// the endpoint check. Target override, headers, timeout and proxy settings keep their defaults in
// the instance returned.
Result<Updater> build_updater(const UpdaterConfig& config, std::string_view current_version,
                              std::string_view product_name, const BuildFacts& facts,
                              const Result<std::filesystem::path>& program_path) {
    if (config.endpoints.empty()) return fail("Updater does not have any endpoints set.");
    if (!program_path) return Unexpected(program_path.error());
    auto extract_path = program_path->parent_path();
    // A bare file name has an empty parent path, which gives no folder to work with.
    if (extract_path.empty()) return fail("Failed to determine updater package extract path.");
    auto version = parse_version(current_version);
    if (!version) return Unexpected(version.error());

    Updater u;
    u.config = config;
    // The check reads this list, not the one inside `config`.
    u.endpoints = config.endpoints;
    u.current_version = std::move(*version);
    u.product_name = product_name;
    u.target = facts.target;
    u.arch = facts.arch;
    u.installer = facts.installer;
    u.extract_path = std::move(extract_path);
    // With downgrades allowed, any version that differs is wanted: running 2.0.0, an announced
    // 1.9.0 qualifies. The comparison covers build metadata too, so 1.0.0+1 and 1.0.0+2 differ.
    // Otherwise the comparator stays unset and the check asks for a higher version.
    if (config.allow_downgrades)
        u.comparator = [](const Version& current, const Manifest& manifest) {
            return manifest.version != current;
        };
    return u;
}

Result<std::string> endpoint_url(std::string_view endpoint, const Version& current, std::string_view target,
                                 std::string_view arch, std::string_view installer) {
    // The current version, canonical and percent-encoded.
    const std::string encoded = percent_encode_version(to_string(current));
    // The parser wrote braces in the path as %7B/%7D, so each variable
    // is replaced in that form first and then as written.
    std::string text(endpoint);
    // The entries are views, so `encoded` has to outlive the replacements. Only the version is
    // percent-encoded; the other values go in as they are.
    const std::pair<std::string_view, std::string_view> values[] = {
        {"current_version", encoded}, {"target", target}, {"arch", arch}, {"bundle_type", installer}};
    // Searches for text such as "%7B%7Btarget%7D%7D"; the match is exact, including the upper-case
    // hex digits.
    for (const auto& [name, value] : values) replace_all(text, fmt::format("%7B%7B{}%7D%7D", name), value);
    // In a format string a doubled brace stands for one, so this pattern yields "{{target}}". With
    // version 1.2.0+5, "{{current_version}}" becomes "1.2.0%2B5".
    for (const auto& [name, value] : values) replace_all(text, fmt::format("{{{{{}}}}}", name), value);
    // The result must be a URL.
    return parse_url_href(text);
}

// Relies on the manifest carrying both a url and a signature whenever it has no platforms object,
// because the flat form reads them directly.
Result<PlatformEntry> choose_download(const Updater& updater, const Manifest& manifest) {
    // Flat form: one package for every platform.
    if (!manifest.platforms) return PlatformEntry{*manifest.url, *manifest.signature};
    const auto& platforms = *manifest.platforms;

    // An override names the key exactly.
    if (updater.target_override) {
        // There is no fallback for an override: neither architecture nor installer kind is
        // appended, and a missing key is an error.
        const auto it = platforms.find(*updater.target_override);
        if (it == platforms.end())
            return fail(fmt::format("the platform `{}` was not found in the response `platforms` object",
                                    *updater.target_override));
        return it->second;
    }

    // Otherwise the long key (when the installer kind is known), then the short one.
    const std::string short_key = updater.target + "-" + updater.arch;
    // Order is preference: for target "linux" and arch "x86_64", the key ending in the installer
    // kind is tried before plain "linux-x86_64", so a package for the same kind of installer wins.
    std::vector<std::string> candidates;
    if (updater.installer)
        candidates.push_back(short_key + "-" + std::string(installer_kind_name(*updater.installer)));
    candidates.push_back(short_key);
    for (const std::string& key : candidates) {
        logf(Level::Debug, kLog, "Searching for updater target '{}' in release data", key);
        if (const auto it = platforms.find(key); it != platforms.end()) return it->second;
    }
    // Lists the keys that were tried, quoted and separated by commas, for the error text.
    std::string list = "[";
    for (std::size_t i = 0; i < candidates.size(); ++i)
        list += fmt::format("{}\"{}\"", i ? ", " : "", candidates[i]);
    list += "]";
    return fail(fmt::format(
        "None of the fallback platforms `{}` were found in the response `platforms` object", list));
}

Result<std::optional<UpdateRecord>> check(const Updater& updater, const Transport& transport) {
    // An override also replaces the target in the endpoint templates and in the resulting record,
    // not just in the platform lookup.
    const std::string& target = updater.target_override ? *updater.target_override : updater.target;
    const std::string_view installer = installer_kind_name(updater.installer);

    // The instance's headers, with Accept added unless they carry one.
    Headers headers = updater.headers;
    // The name is matched without regard to case, so an "accept" header already present is kept
    // and no second one is added.
    bool has_accept = false;
    for (const auto& [name, value] : headers) has_accept = has_accept || equals_ignoring_case(name, "Accept");
    if (!has_accept) headers.emplace_back("Accept", "application/json");

    // One endpoint after the other.
    std::optional<Error> remembered;
    // Overwritten by each JSON answer, but used only once a manifest has been accepted. The loop
    // stops at that point, so both come from the same response.
    std::optional<json> raw;
    std::optional<Manifest> manifest;
    for (const std::string& endpoint : updater.endpoints) {
        auto url = endpoint_url(endpoint, updater.current_version, target, updater.arch, installer);
        if (!url) return Unexpected(url.error());  // ends the check: no request, no later endpoint
        logf(Level::Debug, kLog, "checking for updates {}", *url);

        HttpRequest request;
        request.url = *url;
        request.headers = headers;
        request.user_agent = kUserAgent;
        request.timeout = updater.timeout;
        // no_proxy takes precedence: a configured proxy is then ignored.
        if (updater.no_proxy) {
            logf(Level::Debug, kLog, "disabling proxy");
            request.no_proxy = true;
        } else if (updater.proxy) {
            logf(Level::Debug, kLog, "using proxy {}", *updater.proxy);
            request.proxy = updater.proxy;
        }

        auto response = transport(request);
        if (!response) {
            logf(Level::Error, kLog, "failed to check for updates: {}",
                 url::escape_controls(response.error().text));
            // Kept while later endpoints are tried. A newer failure replaces it, an accepted
            // manifest clears it, and otherwise it becomes the check's error.
            remembered = response.error();
            continue;
        }
        // Must come before the success test, since 204 lies within 200-299 and its missing body
        // would be parsed as JSON. It settles the check at once: later endpoints are not asked,
        // and an earlier failure is dropped.
        if (response->status == 204) {
            logf(Level::Debug, kLog, "update endpoint returned 204 No Content");
            return std::nullopt;
        }
        // A bad status is logged but not remembered, so an earlier endpoint's error stays the one
        // reported.
        if (!is_success(response->status)) {
            logf(Level::Error, kLog, "update endpoint did not respond with a successful status code");
            continue;
        }
        // A body that cannot be read, or is not JSON, ends the check.
        if (!response->body) return Unexpected(response->body.error());
        auto value = parse_json_body(*response->body);
        if (!value) return Unexpected(value.error());
        logf(Level::Debug, kLog, "update response: {}", url::escape_controls(describe_json(*value)));
        raw = *value;
        // Valid JSON that is not a usable manifest only rules out this endpoint, whereas a body
        // that is not JSON has already ended the check above.
        auto read = read_manifest(*value);
        if (!read) {
            logf(Level::Error, kLog, "failed to deserialize update response: {}",
                 url::escape_controls(read.error().text));
            remembered = read.error();
            continue;
        }
        logf(Level::Debug, kLog, "parsed release response {}", url::escape_controls(describe(*read)));
        // Without this, a failure at an earlier endpoint would still be returned below in spite of
        // the good manifest.
        remembered.reset();
        manifest = std::move(*read);
        break;
    }

    // The outcome of the loop.
    if (remembered) return Unexpected(*remembered);
    // Reached when there were no endpoints, or when every one of them answered with an
    // unsuccessful status.
    if (!manifest) return fail("Could not fetch a valid release JSON from the remote");

    // Is the announced version wanted?
    const bool wanted = updater.comparator ? updater.comparator(updater.current_version, *manifest)
                                           : manifest->version > updater.current_version;

    // The download entry is chosen either way, so a manifest without one
    // for this machine fails the check even when it announces nothing newer.
    auto download = choose_download(updater, *manifest);
    if (!download) return Unexpected(download.error());

    // An announced version that is not wanted gives the caller the same empty value as a 204.
    if (!wanted) return std::nullopt;
    return UpdateRecord{
        manifest->version,        updater.current_version,        manifest->pub_date, manifest->notes, target,
        std::move(download->url), std::move(download->signature), std::move(*raw)};
}

}  // namespace velquinor::update
