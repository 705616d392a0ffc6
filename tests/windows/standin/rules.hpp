// What the engine decides without any window or COM object: which resource
// filters a request matches, how a response's header block reads, the names
// the scenario and the record use for the interfaces' enumerations, and the
// invocation key a page would find in the host's scripts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "WebView2.h"

namespace velquinor::standin {

// A resource filter's URI pattern against a request's URI, as the engine
// matches them: `*` is any run of characters, `?` exactly one, a backslash
// makes the next `*` or `?` literal; the whole URI must match.
bool wildcard_match(std::string_view pattern, std::string_view text);

// The URI a filter is matched against: without its fragment, with the scheme
// and host in lower case and "/" as the path of an authority with none.
std::string filter_form(std::string_view uri);

struct Filter {
    std::string pattern;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
};
// Whether a request for `uri` in `context` raises WebResourceRequested.
bool any_filter_matches(std::span<const Filter> filters, std::string_view uri,
                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);

struct Header {
    std::string name;
    std::string value;
};
struct HeaderBlock {
    std::vector<Header> headers;
    std::vector<std::string> malformed;  // non-empty lines without a name and a colon
};
// "Name: value" lines separated by CRLF (a bare LF is taken too).
HeaderBlock parse_headers(std::string_view block);
// Name -> value; names that differ only in case are one header, their values
// joined with ", " in order.
nlohmann::ordered_json headers_object(std::span<const Header> headers);

// The first INVOCATION_KEY = "..." in the scripts, in the order they were added.
std::optional<std::string> invocation_key(std::span<const std::string> scripts);
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// Names of enumeration values, as the scenario and the record write them.
std::optional<COREWEBVIEW2_WEB_RESOURCE_CONTEXT> resource_context(std::string_view name);
std::string context_name(COREWEBVIEW2_WEB_RESOURCE_CONTEXT context);
std::optional<COREWEBVIEW2_PERMISSION_KIND> permission_kind(std::string_view name);
std::string permission_kind_name(COREWEBVIEW2_PERMISSION_KIND kind);
std::string permission_state_name(COREWEBVIEW2_PERMISSION_STATE state);
std::optional<COREWEBVIEW2_PROCESS_FAILED_KIND> process_failed_kind(std::string_view name);
std::string process_failed_kind_name(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
std::string web_error_status_name(COREWEBVIEW2_WEB_ERROR_STATUS status);
std::string move_focus_reason_name(COREWEBVIEW2_MOVE_FOCUS_REASON reason);

// The URI's scheme in lower case ("" when it has none).
std::string scheme_of(std::string_view uri);

}  // namespace velquinor::standin
