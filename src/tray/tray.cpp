/*
 * Assembles the tray icon from kMenu in one pass: the items, the menu that takes them over, then
 * the options handed to the application. The first step that fails ends make_tray with its error,
 * which build_tray turns into a warning. Later events come back through on_menu_item and
 * on_tray_event.
 */
#include "tray/tray.hpp"

#include <string>
#include <vector>

#include "platform/log.hpp"

namespace velquinor::tray {

namespace {

Result<void> make_tray(platform::AppHandle& app, std::string settings_address) {
    // The items, in menu order.
    std::vector<platform::MenuItem> items;
    for (const MenuEntry& entry : kMenu) {
        auto item = platform::make_menu_item(std::string(entry.id), std::string(entry.label));
        if (!item) return Unexpected(item.error());
        items.push_back(std::move(*item));
    }
    // The menu.
    auto menu = platform::make_menu(std::move(items));
    if (!menu) return Unexpected(menu.error());

    // The description.
    platform::TrayOptions options;
    options.id = kTrayId;
    options.reserved = true;
    options.tooltip = kTooltip;
    options.menu = std::move(*menu);
    // Off because on_tray_event already answers a left click by showing the window.
    options.menu_on_left_click = false;
    // The closure owns the address, since it runs after this function has returned and
    // on_menu_item takes only a view. Its own app parameter hides the outer one, so no reference
    // to that one is kept.
    options.on_menu_event = [address = std::move(settings_address)](platform::AppHandle& app,
                                                                    const platform::MenuEvent& event) {
        on_menu_item(app, event.id, address);
    };
    options.on_tray_event = &on_tray_event;

    // A copy of the window icon, when there is one.
    if (const platform::Image& icon = app.context().default_window_icon; !icon.rgba.empty())
        options.icon = icon;

    // Shown and kept by the application's tray registry.
    auto tray = app.create_tray(std::move(options));
    if (!tray) return Unexpected(tray.error());
    return {};
}

}  // namespace

void build_tray(platform::AppHandle& app, std::string settings_address) {
    if (auto built = make_tray(app, std::move(settings_address)); !built) {
        platform::log_warn("sistem tepsisi kurulamadı (oyun çalışmaya devam eder): {}", built.error().text);
        return;
    }
    platform::log_info("sistem tepsisi kuruldu");
}

}  // namespace velquinor::tray
