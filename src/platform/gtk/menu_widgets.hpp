// The platform's menus as GTK menu widgets: text, check and separator entries,
// submenus, icons, accelerator labels, disabled entries.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/tray.hpp"

namespace velquinor::platform::gtk {

using MenuChosenHandler = std::function<void(const std::string& id)>;

// Appends widgets for `items` to `shell` (a GtkMenu or a GtkMenuBar);
// choosing an entry, in a submenu too, calls `chosen` with its identifier.
void fill_menu_shell(GtkMenuShell* shell, const std::vector<MenuItem>& items,
                     std::shared_ptr<const MenuChosenHandler> chosen);

// The GTK accelerator text ("<Control><Shift>q") of an accelerator in the
// platform's spelling ("Ctrl+Shift+Q"); "" when there is none or it is unknown.
std::string gtk_accelerator(std::string_view accelerator);

// A popup menu; choosing an entry calls `chosen` with its identifier.
class PopupMenu {
public:
    PopupMenu(const Menu& menu, std::function<void(const std::string&)> chosen);
    ~PopupMenu();
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    GtkMenu* widget() const noexcept { return GTK_MENU(menu_.get()); }
    // Opens the menu at a point of the screen, without a triggering event.
    void popup_at(int x, int y) noexcept;
    // Opens the menu where the pointer is over `widget`'s window.
    void popup_at_pointer(GtkWidget* widget) noexcept;

private:
    GRef<GtkWidget> menu_;
};

}  // namespace velquinor::platform::gtk
