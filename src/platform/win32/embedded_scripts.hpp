// The Windows web view's own page scripts (*.js beside this file), embedded
// at build time.
#pragma once

#include <string_view>

namespace velquinor::platform::win32::scripts {

// Carries the page bridge's calls over WebView2's web messages.
extern const std::string_view bridge_transport;
// Keeps drops from outside and the mouse's side buttons from moving the window.
extern const std::string_view frame_guards;

}  // namespace velquinor::platform::win32::scripts
