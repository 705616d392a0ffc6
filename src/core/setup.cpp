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
    // A later launch shows and focuses the window, as the tray's Open does.
    app.on_second_launch([](platform::AppHandle& a) { tray::show_main_window(a); });
    tray::build_tray(app);

    return {};
}

}  // namespace velquinor::core
