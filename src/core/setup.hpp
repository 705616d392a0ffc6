#pragma once

#include "platform/app.hpp"

namespace velquinor::core {

// The shell's own start-up work, run once when the event loop is ready.
Result<void> setup_step(platform::AppHandle& app);

}  // namespace velquinor::core
