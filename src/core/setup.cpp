#include "core/setup.hpp"

#include "tray/commands.hpp"
#include "tray/tray.hpp"
#include "update/startup_check.hpp"
#include "window/main_window.hpp"
#include "window/recovery.hpp"

namespace velquinor::core {

Result<void> setup_step(platform::AppHandle& app) {
    update::start_update_check(app);

    auto window = window::create_main_window(app);
    if (!window) return std::unexpected(window.error());
    tray::attach_close_request_handler(app, **window);
    window::attach_recovery(**window);
    tray::build_tray(app);

    return {};
}

}  // namespace velquinor::core
