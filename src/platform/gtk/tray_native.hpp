// The notification-area icon on Linux desktops. Two protocols exist: a
// StatusNotifierItem over D-Bus, where a StatusNotifierWatcher owns its name on
// the session bus, and the older XEmbed system tray on X11. make_native_tray
// uses the first one available.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/menu_widgets.hpp"
#include "platform/tray.hpp"

namespace velquinor::platform::gtk {

Result<std::unique_ptr<NativeTray>> make_native_tray(const TrayOptions& options, TrayCallbacks callbacks);

Result<std::unique_ptr<NativeTray>> make_sni_tray(const TrayOptions& options, TrayCallbacks callbacks);
Result<std::unique_ptr<NativeTray>> make_xembed_tray(const TrayOptions& options, TrayCallbacks callbacks);

// The properties of one menu entry as a dbusmenu host reads them (a{sv}):
// label, enabled, visible, type, toggle-type and toggle-state, children-display,
// shortcut, icon-data (PNG).
GRef<GVariant> menu_item_properties(const MenuItem& item);

// A menu exported as a com.canonical.dbusmenu object on a connection of the
// caller's; `chosen` gets the identifier of each entry a host clicks.
class DbusMenu {
public:
    static Result<std::unique_ptr<DbusMenu>> make(GDBusConnection* bus, std::string path,
                                                  std::function<void(const std::string&)> chosen);
    ~DbusMenu();
    DbusMenu(const DbusMenu&) = delete;
    DbusMenu& operator=(const DbusMenu&) = delete;

    // Exports `menu` as the next layout revision and announces it.
    void show(const Menu& menu);

private:
    struct Node {
        gint32 number;                      // the entry's number in the exported layout; 0 is the root
        MenuItem item;                      // without its sub-items
        std::vector<std::size_t> children;  // indices into nodes_
    };

    DbusMenu(GDBusConnection* bus, std::string path, std::function<void(const std::string&)> chosen);
    void add_children(std::size_t parent, const std::vector<MenuItem>& items);
    const Node* find(gint32 number) const;
    GVariant* layout(const Node& node, gint32 depth) const;
    static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer self) noexcept;
    static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                     const char* property, GError** error, gpointer self) noexcept;

    GRef<GDBusConnection> bus_;
    std::string path_;
    std::function<void(const std::string&)> chosen_;
    guint object_id_ = 0;
    guint32 revision_ = 0;
    gint32 next_number_ = 1;  // numbers are not reused, so a click on an old layout finds nothing
    std::vector<Node> nodes_;
};

}  // namespace velquinor::platform::gtk
