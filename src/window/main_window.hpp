#pragma once

#include "platform/app.hpp"
#include "window/navigation_policy.hpp"

namespace velquinor::window {

// Builds the shell's only window (label platform::kMainWindowLabel), on the
// boot page; navigation stays on the local pages and the portal `hosts`.
Result<platform::Window*> create_main_window(platform::AppHandle& app, PolicyHosts hosts);

}  // namespace velquinor::window
