// What the tray menu, the tray icon and the main window's close request do.
// Every command looks the main window up again when it runs, and drops the
// failures of the window operations it calls.
#pragma once

#include <string_view>

#include "platform/app.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace velquinor::tray {

// Menu item identifiers.
inline constexpr std::string_view kOpen = "ac";
inline constexpr std::string_view kFullScreen = "tam_ekran";
inline constexpr std::string_view kSettings = "ayarlar";
inline constexpr std::string_view kRestart = "yeniden_baslat";
inline constexpr std::string_view kQuit = "kapat";

// Open: show, un-minimise, focus.
void show_main_window(platform::AppHandle& app);
// Full screen off when it is on, on when it is off or cannot be read.
void toggle_fullscreen(platform::AppHandle& app);
// Open, then load `address` (the portal's security settings page) in the window.
void open_settings_page(platform::AppHandle& app, std::string_view address);

// The tray menu: runs the command of the item `id`; unknown identifiers do nothing.
void on_menu_item(platform::AppHandle& app, std::string_view id, std::string_view settings_address);
// The tray icon: a left-button release runs Open; every other event does nothing.
void on_tray_event(platform::TrayIcon& tray, const platform::TrayEvent& event);
// A close request of the main window: cancelled, and the window hidden.
void on_close_requested(platform::AppHandle& app, platform::CloseRequest& request);

// Makes every close request of `window` hide the main window instead.
void attach_close_request_handler(platform::AppHandle& app, platform::Window& window);

}  // namespace velquinor::tray
