// The Windows web view's own page scripts (*.js beside this file), embedded
// at build time.
#pragma once

#include <string_view>

namespace velquinor::platform::win32::scripts {

// Carries the page bridge's calls over WebView2's web messages.
extern const std::string_view bridge_transport;
// Keeps the mouse's side buttons from walking the window's history.
extern const std::string_view side_buttons;

}  // namespace velquinor::platform::win32::scripts
