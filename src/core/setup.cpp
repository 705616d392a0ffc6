#include "core/setup.hpp"

#include "core/settings.hpp"
#include "platform/startup_trace.hpp"

#include "tray/commands.hpp"
#include "tray/tray.hpp"
#include "update/startup_check.hpp"
#include "window/main_window.hpp"
#include "window/recovery.hpp"

namespace velquinor::core {

Result<void> setup_step(platform::AppHandle& app) {
    update::start_update_check(app);
    platform::startup::mark("update check started");

    const Settings& settings = built_settings();
    auto window = window::create_main_window(
        app, {.app_host = settings.portal_app_host, .root_host = settings.portal_root_host});
    if (!window) return Unexpected(window.error());
    platform::startup::mark("window created");
    tray::attach_close_request_handler(app, **window);
    window::attach_recovery(**window);
    // A later launch shows and focuses the window, as the tray's Open does.
    app.on_second_launch([](platform::AppHandle& a) { tray::show_main_window(a); });
    // The tray's identifier is the shell's from the start; a page cannot take it.
    app.reserve_tray_id(std::string(tray::kTrayId));
    // The tray once the window shows the game, like the update check: until
    // then the loop and the processor are the web engine's, which the player
    // is waiting for.
    app.after_game_page(
        [&app, address = settings.settings_page_address()] { tray::build_tray(app, address); });

    return {};
}

}  // namespace velquinor::core
