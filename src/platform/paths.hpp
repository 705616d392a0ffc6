// Per-user folders, after the XDG base directory rules.
#pragma once

#include <string>
#include <string_view>

#include "result/result.hpp"

namespace velquinor::platform {

// The system's folder separator, and `name` in `folder` written with it.
#ifdef _WIN32
inline constexpr char kFolderSeparator = '\\';
#else
inline constexpr char kFolderSeparator = '/';
#endif
inline std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    out += kFolderSeparator;
    out += name;
    return out;
}

// Linux: $XDG_DATA_HOME, else $HOME/.local/share. Windows: the local
// application data folder, as for the cache; the roaming one for settings.
Result<std::string> user_data_dir();
// $XDG_CACHE_HOME, else $HOME/.cache.
Result<std::string> user_cache_dir();
// $XDG_CONFIG_HOME, else $HOME/.config.
Result<std::string> user_config_dir();
// $XDG_BIN_HOME, else $HOME/.local/bin.
Result<std::string> user_executable_dir();
// $HOME.
Result<std::string> home_dir();

// Creates `path` and missing parents with mode 0700; an existing folder is fine.
Result<void> create_private_dirs(const std::string& path);

// Whether `path` is a folder of this process's user that no one else may
// enter: itself a folder (not a symbolic link to one), owned by the
// effective user and without any group or other permission. The error
// names the path and what is wrong with it.
Result<void> check_private_folder(const std::string& path);

}  // namespace velquinor::platform
