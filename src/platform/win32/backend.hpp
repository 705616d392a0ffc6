// The Win32 backend. This header names no Windows type, so the code that
// assembles the shell can create the backend without seeing windows.h.
#pragma once

#include <memory>

#include "platform/backend.hpp"

namespace velquinor::platform::win32 {

std::unique_ptr<Backend> make_backend();

}  // namespace velquinor::platform::win32
