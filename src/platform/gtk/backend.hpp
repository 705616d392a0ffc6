// The GTK 3 + WebKitGTK backend. This header names no toolkit type, so the
// code that assembles the shell can create the backend without seeing GTK.
#pragma once

#include <memory>

#include "platform/backend.hpp"

namespace velquinor::platform::gtk {

std::unique_ptr<Backend> make_backend();

}  // namespace velquinor::platform::gtk
