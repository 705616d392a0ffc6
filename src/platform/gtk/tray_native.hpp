// The notification-area icon on Linux desktops. Two protocols exist: a
// StatusNotifierItem over D-Bus, where a StatusNotifierWatcher owns its name on
// the session bus, and the older XEmbed system tray on X11. make_native_tray
// uses the first one available.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/tray.hpp"

namespace velquinor::platform::gtk {

Result<std::unique_ptr<NativeTray>> make_native_tray(const TrayOptions& options, TrayCallbacks callbacks);

Result<std::unique_ptr<NativeTray>> make_sni_tray(const TrayOptions& options, TrayCallbacks callbacks);
Result<std::unique_ptr<NativeTray>> make_xembed_tray(const TrayOptions& options, TrayCallbacks callbacks);

// A popup menu of plain text entries; choosing one calls `chosen` with its identifier.
class PopupMenu {
public:
    PopupMenu(const Menu& menu, std::function<void(const std::string&)> chosen);
    ~PopupMenu();
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    GtkMenu* widget() const noexcept { return GTK_MENU(menu_.get()); }
    // Opens the menu at a point of the screen, without a triggering event.
    void popup_at(int x, int y) noexcept;

private:
    static void on_activate(GtkMenuItem* item, gpointer self) noexcept;

    std::function<void(const std::string&)> chosen_;
    GRef<GtkWidget> menu_;
};

}  // namespace velquinor::platform::gtk
