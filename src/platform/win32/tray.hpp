// A notification-area icon with its popup menu.
#pragma once

#include <memory>

#include "platform/tray.hpp"
#include "result/result.hpp"

namespace velquinor::platform::win32 {

Result<std::unique_ptr<NativeTray>> make_tray(const TrayOptions& options, TrayCallbacks callbacks);

}  // namespace velquinor::platform::win32
