// Which shell commands pages may call. The table is fixed when the shell is
// built, travels in the application context and is never changed while the
// shell runs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velquinor::permissions {

// Pages served by the shell itself (its local content origin).
struct LocalContext {};
// Remote pages whose URL matches `url_pattern` (a glob over the whole URL).
struct RemoteContext {
    std::string url_pattern;
};
using Context = std::variant<LocalContext, RemoteContext>;

struct Grant {
    std::vector<std::string> window_patterns;   // globs over the calling window's label
    std::vector<std::string> webview_patterns;  // globs over the calling web view's label
    Context context;
    std::optional<std::string> scope;
};

using GrantMap = std::map<std::string, std::vector<Grant>, std::less<>>;

struct PermissionTable {
    GrantMap allowed;
    GrantMap denied;  // a matching grant here vetoes the call
    std::map<std::string, std::vector<std::string>, std::less<>> command_scopes;
    std::vector<std::string> global_scopes;
};

// The label of the only window a page may call from.
inline constexpr std::string_view kMainWindowLabel = "main";

// The shell's table: each default key with one grant for local pages in the
// window labelled "main"; nothing denied, no scopes.
PermissionTable default_table();

}  // namespace velquinor::permissions
