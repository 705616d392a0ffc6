#include <fmt/format.h>

#include "platform/gtk/tray_native.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include "platform/log.hpp"

namespace velquinor::platform::gtk {

namespace {
constexpr const char* kItemIdKey = "velquinor-menu-item-id";
}

Result<std::unique_ptr<NativeTray>> make_native_tray(const TrayOptions& options, TrayCallbacks callbacks) {
    auto sni = make_sni_tray(options, callbacks);
    if (sni) {
        log(Level::Debug, target::tray, "tray icon published as a StatusNotifierItem");
        return sni;
    }
    auto xembed = make_xembed_tray(options, std::move(callbacks));
    if (xembed) {
        logf(Level::Debug, target::tray, "tray icon docked in the XEmbed system tray ({})", sni.error().text);
        return xembed;
    }
    return fail(fmt::format("no notification area: {}; {}", sni.error().text, xembed.error().text));
}

PopupMenu::PopupMenu(const Menu& menu, std::function<void(const std::string&)> chosen)
    : chosen_(std::move(chosen)), menu_(GRef<GtkWidget>::adopt(gtk_menu_new())) {
    for (const MenuItem& entry : menu.items) {
        // Plain labels: an underscore is shown, not taken as a mnemonic.
        GtkWidget* item = gtk_menu_item_new_with_label(entry.label.c_str());
        g_object_set_data_full(G_OBJECT(item), kItemIdKey, g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&PopupMenu::on_activate), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_.get()), item);
    }
    gtk_widget_show_all(menu_.get());
}

PopupMenu::~PopupMenu() {
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu_.get()));
    for (GList* c = children; c; c = c->next) g_signal_handlers_disconnect_by_data(c->data, this);
    g_list_free(children);
    gtk_widget_destroy(menu_.get());
}

void PopupMenu::on_activate(GtkMenuItem* item, gpointer self) noexcept {
    auto* me = static_cast<PopupMenu*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
    if (id && me->chosen_) me->chosen_(id);
}

void PopupMenu::popup_at(int x, int y) noexcept {
    // A point of the screen means something only on X11: a Wayland client
    // has no global coordinates, and its desktop's tray host shows the
    // exported menu itself.
    GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
    const bool x11 = display && GDK_IS_X11_DISPLAY(display);
#else
    const bool x11 = false;
#endif
    if (!x11) {
        log(Level::Debug, target::tray, "no menu at a screen point outside X11");
        return;
    }
    GdkWindow* root = gdk_get_default_root_window();
    if (!root) return;
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(widget(), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

}  // namespace velquinor::platform::gtk
