/*
 * Turns tray menu choices, tray icon clicks and close requests into operations on the main window,
 * which is looked up by label on each call, so no window pointer is kept between events. Menu and
 * icon both lead to show_main_window. A close request hides the window, so here the program ends
 * through the kQuit and kRestart branches.
 */
#include "tray/commands.hpp"

#include "platform/log.hpp"
#include "url/url.hpp"

namespace velquinor::tray {

void show_main_window(platform::AppHandle& app) {
    platform::Window* window = app.window(platform::kMainWindowLabel);
    if (!window) return;
    // Each step runs whether or not the one before it worked.
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

void toggle_fullscreen(platform::AppHandle& app) {
    platform::Window* window = app.window(platform::kMainWindowLabel);
    if (!window) return;
    // A state that cannot be read counts as windowed, so full screen is then asked for.
    const bool on = window->is_fullscreen().value_or(false);
    (void)window->set_fullscreen(!on);
}

void open_settings_page(platform::AppHandle& app, std::string_view address) {
    // Shown before the address is parsed, so the window comes up even when the address is bad; a
    // failed parse or navigation is logged and the focus call below still runs.
    show_main_window(app);
    platform::Window* window = app.window(platform::kMainWindowLabel);
    if (!window) return;
    if (auto url = url::parse(address); !url) {
        platform::log_warn("ayar adresi çözümlenemedi: {}", url.error().text);
    } else if (auto loaded = window->navigate(url->href()); !loaded) {
        platform::log_warn("ayar sayfasına gidilemedi: {}", loaded.error().text);
    }
    (void)window->set_focus();
}

void on_menu_item(platform::AppHandle& app, std::string_view id, std::string_view settings_address) {
    if (id == kOpen) {
        show_main_window(app);
    } else if (id == kFullScreen) {
        toggle_fullscreen(app);
    } else if (id == kSettings) {
        open_settings_page(app, settings_address);
    } else if (id == kRestart) {
        app.restart();
    } else if (id == kQuit) {
        app.exit(0);
    }
}

void on_tray_event(platform::TrayIcon& tray, const platform::TrayEvent& event) {
    if (event.kind == platform::TrayEvent::Kind::Click && event.button == platform::MouseButton::Left &&
        event.state == platform::ButtonState::Released)
        show_main_window(tray.app());
}

void on_close_requested(platform::AppHandle& app, platform::CloseRequest& request) {
    // Cancelled before the lookup, so the close is refused even when there is no window to hide.
    request.prevent();
    if (platform::Window* window = app.window(platform::kMainWindowLabel)) (void)window->hide();
}

void attach_close_request_handler(platform::AppHandle& app, platform::Window& window) {
    // The handler holds app by reference, so app must outlive it.
    window.on_close_requested([&app](platform::CloseRequest& request) { on_close_requested(app, request); });
}

}  // namespace velquinor::tray
