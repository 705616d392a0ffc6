// Scripts both web views put into every frame (*.js beside this file),
// embedded at build time.
#pragma once

#include <string_view>

namespace velquinor::platform::scripts {

// Keeps files and links dropped from other programs from loading in the window.
extern const std::string_view drop_guard;

}  // namespace velquinor::platform::scripts
