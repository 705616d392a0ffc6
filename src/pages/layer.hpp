// The page room's side of the application: the bridge with the core
// facilities' commands, the events between pages and the shell, and the
// resources pages make, behind the interface the application holds
// (platform/page_layer.hpp).
#pragma once

#include <memory>

#include "platform/app.hpp"
#include "platform/page_layer.hpp"
#include "result/result.hpp"

namespace velquinor::platform {

// For Builder::pages. Fails when the system gives no bridge key.
Result<std::unique_ptr<PageLayer>> make_page_layer(AppHandle& app);

}  // namespace velquinor::platform
