/*
 * Builds the built-in permission table from the generated key list, one grant per listed key.
 */
#include "permissions/table.hpp"

#include "permissions/default_keys.hpp"

namespace velquinor::permissions {

PermissionTable default_table() {
    PermissionTable table;
    for (std::string_view key : default_allowed_keys()) {
        Grant grant{
            .window_patterns = {std::string(kMainWindowLabel)},
            .webview_patterns = {},
            .context = LocalContext{},
            .scope = std::nullopt,
        };
        // Appending means a key listed twice would get two equal grants, not an error.
        table.allowed[std::string(key)].push_back(std::move(grant));
    }
    return table;
}

}  // namespace velquinor::permissions
