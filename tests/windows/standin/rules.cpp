/*
 * Matches request URIs against resource filters, reads header blocks, finds the invocation key in
 * scripts and translates enumeration values to and from names. A URI is first brought to one
 * normal form, then compared with each filter's pattern, which is split into tokens so that
 * escapes are settled before matching starts. Header text goes through two stages: parsing keeps
 * each line separate, and a later step joins repeated names into one JSON object. The functions
 * hold no state between calls apart from constant tables and one compiled expression, so they can
 * be called in any order.
 */
#include "rules.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>
#include <utility>

namespace velquinor::standin {

namespace {

// Goes through unsigned char because std::tolower is undefined for negative values other than EOF,
// which a non-ASCII byte becomes where char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// The ranges are compared with their lengths, so a prefix is not equal: "Set-Cookie" equals
// "set-cookie" but not "Set-Cookie2".
bool same_name(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

// Removes only spaces and tabs; a carriage return stays, so callers have to strip line ends first.
// The result is a view into `s` and lives no longer than its text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A table of an enumeration's values and their names.
template <class E, std::size_t N>
using Names = std::array<std::pair<E, std::string_view>, N>;

// The comparison is exact: "image" is found, "Image" is not. With no match the caller gets nullopt
// and decides whether that is an error.
template <class E, std::size_t N>
std::optional<E> value_named(const Names<E, N>& names, std::string_view name) {
    for (const auto& [value, text] : names)
        if (text == name) return value;
    return std::nullopt;
}

// A value outside the table is written as its decimal number, so one added to the enumeration
// later still shows. That text does not go back: value_named() does not find "99".
template <class E, std::size_t N>
std::string name_of(const Names<E, N>& names, E value) {
    for (const auto& [v, text] : names)
        if (v == value) return std::string(text);
    return std::to_string(static_cast<int>(value));
}

// The count is part of the type and has to follow the entries. One entry too many does not
// compile, but one too few leaves a zero value with an empty name at the end, which
// value_named("") would then find.
constexpr Names<COREWEBVIEW2_WEB_RESOURCE_CONTEXT, 17> kContexts{{
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL, "all"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, "document"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET, "stylesheet"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, "image"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA, "media"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT, "font"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, "script"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST, "xml_http_request"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, "fetch"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK, "text_track"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE, "event_source"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET, "websocket"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST, "manifest"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE, "signed_exchange"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING, "ping"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT, "csp_violation_report"},
    {COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER, "other"},
}};

// Read in both directions. "unknown" is a kind with its own entry; a kind missing from the table
// appears as a number instead, so the two stay distinct.
constexpr Names<COREWEBVIEW2_PERMISSION_KIND, 7> kPermissionKinds{{
    {COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION, "unknown"},
    {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, "microphone"},
    {COREWEBVIEW2_PERMISSION_KIND_CAMERA, "camera"},
    {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, "geolocation"},
    {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, "notifications"},
    {COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS, "other_sensors"},
    {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, "clipboard_read"},
}};

// Read only from value to name; nothing here turns a state's name back into a value.
constexpr Names<COREWEBVIEW2_PERMISSION_STATE, 3> kPermissionStates{{
    {COREWEBVIEW2_PERMISSION_STATE_DEFAULT, "default"},
    {COREWEBVIEW2_PERMISSION_STATE_ALLOW, "allow"},
    {COREWEBVIEW2_PERMISSION_STATE_DENY, "deny"},
}};

// Read in both directions, so changing a name changes the text that is accepted as well as the
// text that is written.
constexpr Names<COREWEBVIEW2_PROCESS_FAILED_KIND, 10> kProcessFailedKinds{{
    {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, "browser_process_exited"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, "render_process_exited"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, "render_process_unresponsive"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, "frame_render_process_exited"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED, "utility_process_exited"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED, "sandbox_helper_process_exited"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, "gpu_process_exited"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED, "ppapi_plugin_process_exited"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED, "ppapi_broker_process_exited"},
    {COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED, "unknown_process_exited"},
}};

// Read only from value to name. A status that is not listed does not fail; it is written as its
// number.
constexpr Names<COREWEBVIEW2_WEB_ERROR_STATUS, 19> kWebErrorStatuses{{
    {COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, "unknown"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT,
     "certificate_common_name_is_incorrect"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED, "certificate_expired"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS, "client_certificate_contains_errors"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED, "certificate_revoked"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, "certificate_is_invalid"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE, "server_unreachable"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, "timeout"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE, "error_http_invalid_server_response"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, "connection_aborted"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET, "connection_reset"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED, "disconnected"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, "cannot_connect"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, "host_name_not_resolved"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, "operation_canceled"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED, "redirect_failed"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR, "unexpected_error"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED,
     "valid_authentication_credentials_required"},
    {COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED,
     "valid_proxy_authentication_required"},
}};

constexpr Names<COREWEBVIEW2_MOVE_FOCUS_REASON, 3> kMoveFocusReasons{{
    {COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC, "programmatic"},
    {COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT, "next"},
    {COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS, "previous"},
}};

// One element of a filter pattern: a literal character, `*` or `?`.
struct Token {
    enum Kind { kLiteral, kRun, kOne } kind;
    // Compared with the text only for a literal; for the two wildcards it merely repeats the
    // pattern's character.
    char c;
};

// Settles escapes ahead of matching, so an escaped star can no longer be taken for a wildcard:
// `a\*b*` becomes the literals a, * and b, then one run.
std::vector<Token> tokens_of(std::string_view pattern) {
    std::vector<Token> out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A backslash escapes only a following `*` or `?`; before anything else, or at the end, it
        // is a literal. Two backslashes and a star therefore give a literal backslash and a
        // literal star.
        if (c == '\\' && i + 1 < pattern.size() && (pattern[i + 1] == '*' || pattern[i + 1] == '?')) {
            // The increment also consumes the escaped character, so the loop does not read it
            // again as a wildcard.
            out.push_back({Token::kLiteral, pattern[++i]});
        } else if (c == '*') {
            out.push_back({Token::kRun, c});
        } else if (c == '?') {
            out.push_back({Token::kOne, c});
        } else {
            out.push_back({Token::kLiteral, c});
        }
    }
    return out;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
    const auto tokens = tokens_of(pattern);
    if (tokens.empty()) return false;  // an empty filter matches nothing
    // Greedy matching with one backtracking point: the last `*` seen.
    std::size_t t = 0;
    std::size_t s = 0;
    // npos means no star has been seen yet, in which case the first mismatch is final.
    std::size_t star = std::string_view::npos;
    std::size_t star_s = 0;
    while (s < text.size()) {
        if (t < tokens.size() && tokens[t].kind == Token::kRun) {
            // The star first covers nothing: the pattern moves on while the text position stays.
            star = t++;
            star_s = s;
        } else if (t < tokens.size() && (tokens[t].kind == Token::kOne ||
                                         (tokens[t].kind == Token::kLiteral && tokens[t].c == text[s]))) {
            ++t;
            ++s;
        } else if (star != std::string_view::npos) {
            // Lets the last star cover one more character and retries what follows it. `*b`
            // against "abb": the star takes "a", b matches the first b, but text is left over, so
            // the star grows to "ab" and b matches the last one. Earlier stars need no retry, as
            // the last one can absorb whatever they would have.
            t = star + 1;
            s = ++star_s;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == Token::kRun) ++t;
    // The text is used up here. Trailing stars may cover nothing, but any other token left means
    // the text was too short: `ab?` fails on "ab".
    return t == tokens.size();
}

// Takes what stands before the first colon if it has the form of a scheme, and does not ask
// whether the scheme is a known one: "contoso.com:443" yields "contoso.com", while "/a:b" yields
// nothing because of the slash.
std::string scheme_of(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = uri[i];
        // The first character must be a letter; digits, plus, minus and dot are accepted only
        // after it, so "3d:x" has no scheme.
        const bool ok =
            std::isalpha(static_cast<unsigned char>(c)) ||
            (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme.push_back(lower(c));
    }
    return scheme;
}

std::string filter_form(std::string_view uri) {
    // Done first, so that a colon, slash or question mark inside the fragment cannot be taken for
    // part of the URI's structure. Without a '#', find() gives npos and the whole URI stays.
    uri = uri.substr(0, uri.find('#'));
    const std::string scheme = scheme_of(uri);
    // With no scheme there is nothing to split, so the text is returned with its case unchanged.
    if (scheme.empty()) return std::string(uri);
    std::string out = scheme + ":";
    // Lowering did not change the scheme's length, so its size plus the colon is the right
    // distance to skip in the original text.
    std::string_view rest = uri.substr(scheme.size() + 1);
    // A URI without an authority, such as "data:text/plain,Hi", has no host to lower, so the rest
    // is kept as it is.
    if (!rest.starts_with("//")) return out.append(rest);
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The user information keeps its case; the host and port do not have any that matters.
    const auto at = authority.rfind('@');
    out += "//";
    if (at != std::string_view::npos) {
        out.append(authority.substr(0, at + 1));
        authority.remove_prefix(at + 1);
    }
    for (char c : authority) out.push_back(lower(c));
    if (!rest.starts_with('/')) out.push_back('/');
    return out.append(rest);
}

// Only the URI is normalised, once for the whole list. Patterns are used as written, so their
// scheme and host have to be in lower case to match. An empty list matches nothing.
bool any_filter_matches(std::span<const Filter> filters, std::string_view uri,
                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    const std::string form = filter_form(uri);
    return std::ranges::any_of(filters, [&](const Filter& f) {
        return (f.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.context == context) &&
               wildcard_match(f.pattern, form);
    });
}

HeaderBlock parse_headers(std::string_view block) {
    HeaderBlock out;
    while (!block.empty()) {
        const auto end = block.find('\n');
        std::string_view line = block.substr(0, end);
        // After a last line without a line feed the block becomes empty, which ends the loop.
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // A blank line is skipped and does not end the block; headers after it still count.
        if (trim(line).empty()) continue;
        const auto colon = line.find(':');
        const std::string_view name =
            colon == std::string_view::npos ? std::string_view() : trim(line.substr(0, colon));
        // An empty name stands for two cases: a line with no colon, and one with nothing but
        // blanks before it.
        if (name.empty()) {
            out.malformed.emplace_back(line);
            continue;
        }
        // With the colon as last character, substr() starts at the line's end and gives an empty
        // view, so "X-Empty:" is a header with an empty value.
        out.headers.push_back({std::string(name), std::string(trim(line.substr(colon + 1)))});
    }
    return out;
}

// Joins in a list first because JSON keys are case-sensitive: "Set-Cookie: a=1" and "set-cookie:
// b=2" would become two keys. The first spelling and position are kept, giving "Set-Cookie" with
// "a=1, b=2".
nlohmann::ordered_json headers_object(std::span<const Header> headers) {
    std::vector<Header> joined;
    for (const auto& h : headers) {
        auto same = std::ranges::find_if(joined, [&](const Header& j) { return same_name(j.name, h.name); });
        if (same == joined.end())
            joined.push_back(h);
        else
            same->value += ", " + h.value;
    }
    // Made an object explicitly, so that no headers gives {} and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& h : joined) out[h.name] = h.value;
    return out;
}

std::optional<std::string> invocation_key(std::span<const std::string> scripts) {
    // Static, so the expression is compiled on the first call only. It asks for one space on each
    // side of the equals sign and for double quotes.
    static const std::regex kKey(R"re(INVOCATION_KEY = "([^"]*)")re");
    for (const auto& script : scripts) {
        std::smatch m;
        if (std::regex_search(script, m, kKey)) return m[1].str();
    }
    return std::nullopt;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // An empty search text is found at every position, so the loop below would never end.
    if (from.empty()) return text;
    // The search goes on behind the inserted text, so a replacement that contains the search text
    // is not replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Accepts "all" as well, since the table lists it; a caller that needs one concrete context has to
// turn that name away itself.
std::optional<COREWEBVIEW2_WEB_RESOURCE_CONTEXT> resource_context(std::string_view name) {
    return value_named(kContexts, name);
}
std::string context_name(COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) { return name_of(kContexts, context); }
std::optional<COREWEBVIEW2_PERMISSION_KIND> permission_kind(std::string_view name) {
    return value_named(kPermissionKinds, name);
}
// The reverse of permission_kind() for listed kinds; others come back as a number that
// permission_kind() does not accept.
std::string permission_kind_name(COREWEBVIEW2_PERMISSION_KIND kind) {
    return name_of(kPermissionKinds, kind);
}
std::string permission_state_name(COREWEBVIEW2_PERMISSION_STATE state) {
    return name_of(kPermissionStates, state);
}
std::optional<COREWEBVIEW2_PROCESS_FAILED_KIND> process_failed_kind(std::string_view name) {
    return value_named(kProcessFailedKinds, name);
}
std::string process_failed_kind_name(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    return name_of(kProcessFailedKinds, kind);
}
std::string web_error_status_name(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    return name_of(kWebErrorStatuses, status);
}
std::string move_focus_reason_name(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    return name_of(kMoveFocusReasons, reason);
}

}  // namespace velquinor::standin
