// A top-level window with one web view filling it.
#pragma once

#include <memory>

#include "platform/backend.hpp"
#include "result/result.hpp"

namespace velquinor::platform::win32 {

Result<std::unique_ptr<Window>> make_main_window(const WindowOptions& options, const WebViewEnvironment& env);

}  // namespace velquinor::platform::win32
