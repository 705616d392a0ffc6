// The permission check a page's call passes before it reaches a facility, and
// the answer the bridge gives when it does not.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "permissions/table.hpp"

namespace velquinor::permissions {

// Where the calling page comes from: the shell's own local content, or
// anywhere else (with the page's URL).
struct LocalOrigin {};
struct RemoteOrigin {
    std::string url;
};
using Origin = std::variant<LocalOrigin, RemoteOrigin>;

struct Caller {
    std::string window_label;
    std::string webview_label;
    Origin origin;
};

// A glob over the whole text: '*' matches any run of characters (also none),
// '?' any one character; everything else matches itself, case-sensitively.
bool glob_matches(std::string_view pattern, std::string_view text);

// The grants of `table` that admit a call of `key` by `caller`, or nullopt
// when the call is refused. Keys are compared as exact byte strings.
std::optional<std::vector<const Grant*>> check_call(const PermissionTable& table, std::string_view key,
                                                    const Caller& caller);

// Keys of facility commands start with this; other names are the program's
// own commands, of which the shell defines none.
inline constexpr std::string_view kFacilityKeyPrefix = "plugin:";

// The bridge's own command that streams channel data back to a page. It is
// exempt from the check.
inline constexpr std::string_view kChannelDataKey = "plugin:bridge|channel_data";

// What the bridge does with a call before dispatching it.
struct Admit {
    std::vector<const Grant*> grants;  // empty for calls exempt from the check
};
struct Reject {
    std::string text;  // the failure value the page's promise rejects with
};
using Admission = std::variant<Admit, Reject>;

// Runs the check where it applies: a name without the facility prefix is
// answered "not found", a facility key the table refuses "not allowed by ACL",
// the channel-data command is exempt.
Admission admit_call(const PermissionTable& table, std::string_view key, const Caller& caller);

std::string not_allowed_text(std::string_view key);  // "Command " + key + " not allowed by ACL"
std::string not_found_text(std::string_view name);   // "Command " + name + " not found"

}  // namespace velquinor::permissions
