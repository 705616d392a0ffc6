/*
 * Lets callers create a GTK web window knowing only the general Window type.
 */
#pragma once

#include <memory>

#include "platform/backend.hpp"

namespace velquinor::platform::gtk {

// On success the caller is the window's sole owner.
Result<std::unique_ptr<Window>> make_web_window(const WindowOptions& options, const WebViewEnvironment& env);

}  // namespace velquinor::platform::gtk
