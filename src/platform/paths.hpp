// Per-user folders, after the XDG base directory rules.
#pragma once

#include <string>

#include "result/result.hpp"

namespace velquinor::platform {

// $XDG_DATA_HOME, else $HOME/.local/share.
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
