#pragma once

#include "platform/app.hpp"

namespace velquinor::window {

inline constexpr std::string_view kMainWindowLabel = "main";

// Builds the shell's only window, on the boot page.
Result<platform::Window*> create_main_window(platform::AppHandle& app);

}  // namespace velquinor::window
