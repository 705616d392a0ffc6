// The XEmbed system tray (X11): GTK's status icon docks a small window into
// the tray host that owns the _NET_SYSTEM_TRAY_S<screen> selection.
//
// GTK's status icon delivers, for a left click: press, "activate", release; for
// a right press: "popup-menu" instead of "activate"; for a double click the
// second press comes twice, as a press and as a double-button press. It has no
// enter, move or leave signals, so those events are never delivered here.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <fmt/format.h>

#include "platform/gtk/pixbuf.hpp"
#include "platform/gtk/tray_native.hpp"

namespace velquinor::platform::gtk {

namespace {

// GtkStatusIcon is deprecated in GTK 3 but is the only XEmbed tray client it has.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

Result<void> xembed_host_present() {
    // Succeeds when some client owns the tray selection of the default screen at the moment of the
    // call. Nothing here watches for a host that appears or leaves later.
    GdkDisplay* display = gdk_display_get_default();
    // GDK can also run on other backends such as Wayland, and the X11 calls below need an X11
    // display, so this comes before all of them.
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return fail("no XEmbed system tray: the display is not X11");
    GdkScreen* screen = gdk_display_get_default_screen(display);
    const int number = gdk_x11_screen_get_screen_number(screen);
    // The tray selection is per screen: screen 0 gives "_NET_SYSTEM_TRAY_S0".
    const std::string selection = fmt::format("_NET_SYSTEM_TRAY_S{}", number);
    Display* x = gdk_x11_display_get_xdisplay(display);
    const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
    if (XGetSelectionOwner(x, atom) == None)
        return fail(fmt::format("no XEmbed system tray on display {}", gdk_display_get_name(display)));
    return {};
}

// Buttons outside 1 to 3, such as a mouse's extra button 8, give nullopt, and both callers then
// deliver nothing.
std::optional<MouseButton> button_of(guint button) {
    switch (button) {
        case 1:
            return MouseButton::Left;
        case 2:
            return MouseButton::Middle;
        case 3:
            return MouseButton::Right;
        default:
            return std::nullopt;
    }
}

class XembedTray final : public NativeTray {
public:
    // The four signal handlers get this object as a plain pointer, so it has to stay alive until
    // remove() has disconnected them.
    XembedTray(const TrayOptions& options, TrayCallbacks callbacks)
        : id_(options.id), menu_on_left_click_(options.menu_on_left_click), callbacks_(std::move(callbacks)) {
        GRef<GdkPixbuf> image;
        if (options.icon) image = pixbuf_from_image(*options.icon);
        // The constructors return a reference that belongs to the caller, so it is adopted, not
        // added to. Without an image the icon starts out empty, and set_icon() can fill it later.
        icon_ = image ? GRef<GtkStatusIcon>::adopt(gtk_status_icon_new_from_pixbuf(image.get()))
                      : GRef<GtkStatusIcon>::adopt(gtk_status_icon_new());
        gtk_status_icon_set_name(icon_.get(), options.id.c_str());
        if (!options.title.empty()) gtk_status_icon_set_title(icon_.get(), options.title.c_str());
        if (!options.tooltip.empty()) gtk_status_icon_set_tooltip_text(icon_.get(), options.tooltip.c_str());
        // set_menu() has no failing path, so dropping its result loses nothing.
        if (options.menu) (void)set_menu(options.menu);
        g_signal_connect(icon_.get(), "button-press-event", G_CALLBACK(&XembedTray::on_press), this);
        g_signal_connect(icon_.get(), "button-release-event", G_CALLBACK(&XembedTray::on_release), this);
        g_signal_connect(icon_.get(), "activate", G_CALLBACK(&XembedTray::on_activate), this);
        g_signal_connect(icon_.get(), "popup-menu", G_CALLBACK(&XembedTray::on_popup_menu), this);
        // A GtkStatusIcon is visible by default, so a tray wanted hidden must be switched off
        // explicitly.
        gtk_status_icon_set_visible(icon_.get(), options.visible ? TRUE : FALSE);
    }

    // After remove() no GTK signal reaches this object, so the menu is dropped once no click can
    // open it.
    ~XembedTray() override {
        (void)remove();
        menu_.reset();
    }

    // May be called more than once: the destructor calls it again after an explicit removal, and
    // the empty icon_ makes that a success that does nothing.
    Result<void> remove() override {
        if (!icon_) return {};
        // Matches on the data pointer, so one call drops all four handlers. It must come before
        // icon_ is cleared, since the handlers read icon_ through deliver().
        g_signal_handlers_disconnect_by_data(icon_.get(), this);
        gtk_status_icon_set_visible(icon_.get(), FALSE);
        icon_ = {};
        // The tray host must see the icon go before anything that follows
        // (a restarted process docking its own).
        if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
        return {};
    }

    Result<void> set_icon(const std::optional<Image>& icon) override {
        if (!icon_) return gone();
        GRef<GdkPixbuf> image;
        if (icon) image = pixbuf_from_image(*icon);
        // A null pixbuf is valid here: it empties the picture while the status icon itself stays.
        gtk_status_icon_set_from_pixbuf(icon_.get(), image.get());
        return {};
    }
    Result<void> set_tooltip(const std::string& tooltip) override {
        if (!icon_) return gone();
        // An empty text switches the tooltip off; setting a text later switches it on again.
        if (tooltip.empty())
            gtk_status_icon_set_has_tooltip(icon_.get(), FALSE);
        else
            gtk_status_icon_set_tooltip_text(icon_.get(), tooltip.c_str());
        return {};
    }
    Result<void> set_title(const std::string& title) override {
        if (!icon_) return gone();
        gtk_status_icon_set_title(icon_.get(), title.c_str());
        return {};
    }
    Result<void> set_visible(bool visible) override {
        if (!icon_) return gone();
        gtk_status_icon_set_visible(icon_.get(), visible ? TRUE : FALSE);
        return {};
    }
    // Only stores the flag, which on_activate() reads at the next left press. It needs no icon, so
    // it succeeds even after remove().
    Result<void> set_menu_on_left_click(bool on) override {
        menu_on_left_click_ = on;
        return {};
    }
    // Replaces the whole menu; nullopt leaves none, and then neither button opens anything. The
    // lambda may hold this object's pointer because menu_ belongs to it.
    Result<void> set_menu(const std::optional<Menu>& menu) override {
        menu_.reset();
        if (menu)
            menu_ = std::make_unique<PopupMenu>(*menu, [this](const std::string& item) {
                if (callbacks_.menu_item) callbacks_.menu_item(item);
            });
        return {};
    }

private:
    Result<void> gone() const { return fail(fmt::format("tray `{}` has been removed", id_)); }

    // Fills in everything before the callback runs. The pointer position is in root window
    // coordinates. If GTK cannot tell the icon's geometry, the event's icon area keeps its empty
    // default.
    void deliver(TrayEvent::Kind kind, MouseButton button, ButtonState state, const GdkEventButton* e) {
        if (!callbacks_.event) return;
        TrayEvent event{
            .kind = kind, .button = button, .state = state, .tray_id = id_, .pointer = {}, .icon = {}};
        if (e) event.pointer = {e->x_root, e->y_root};
        GdkRectangle area{};
        if (gtk_status_icon_get_geometry(icon_.get(), nullptr, &area, nullptr))
            event.icon = {{double(area.x), double(area.y)}, double(area.width), double(area.height)};
        callbacks_.event(event);
    }

    // A double click thus gives Click pressed, Click released, Click pressed, DoubleClick pressed,
    // Click released. Being noexcept, it ends the process if the event callback throws, as nothing
    // may unwind through GTK's C code.
    static gboolean on_press(GtkStatusIcon*, GdkEventButton* e, gpointer self) noexcept {
        auto* me = static_cast<XembedTray*>(self);
        const auto button = button_of(e->button);
        if (!button) return FALSE;
        // A third quick press also arrives as GDK_3BUTTON_PRESS, which matches neither branch and
        // adds no event.
        if (e->type == GDK_BUTTON_PRESS)
            me->deliver(TrayEvent::Kind::Click, *button, ButtonState::Pressed, e);
        else if (e->type == GDK_2BUTTON_PRESS)
            me->deliver(TrayEvent::Kind::DoubleClick, *button, ButtonState::Pressed, e);
        // Not handled: GTK goes on to "activate" or "popup-menu".
        return FALSE;
    }

    static gboolean on_release(GtkStatusIcon*, GdkEventButton* e, gpointer self) noexcept {
        auto* me = static_cast<XembedTray*>(self);
        if (const auto button = button_of(e->button))
            me->deliver(TrayEvent::Kind::Click, *button, ButtonState::Released, e);
        return FALSE;
    }

    // A left press.
    static void on_activate(GtkStatusIcon* icon, gpointer self) noexcept {
        // "activate" carries neither button nor time, so the popup gets button 1 and the time of
        // the event being handled. The icon is passed as data for gtk_status_icon_position_menu,
        // which places the menu beside it.
        auto* me = static_cast<XembedTray*>(self);
        if (me->menu_on_left_click_ && me->menu_)
            gtk_menu_popup(me->menu_->widget(), nullptr, nullptr, gtk_status_icon_position_menu, icon, 1,
                           gtk_get_current_event_time());
    }

    // A right press (the desktop's context-menu trigger).
    static void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer self) noexcept {
        // Does not look at menu_on_left_click_: that flag governs the left button alone.
        auto* me = static_cast<XembedTray*>(self);
        if (me->menu_)
            gtk_menu_popup(me->menu_->widget(), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                           time);
    }

    std::string id_;
    bool menu_on_left_click_;
    TrayCallbacks callbacks_;
    // Empty once the tray is removed; setters that need the icon then answer with gone().
    GRef<GtkStatusIcon> icon_;
    std::unique_ptr<PopupMenu> menu_;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

// The host is checked first, so without one no icon is made and the caller gets the reason as the
// error.
Result<std::unique_ptr<NativeTray>> make_xembed_tray(const TrayOptions& options, TrayCallbacks callbacks) {
    if (auto host = xembed_host_present(); !host) return Unexpected(host.error());
    return std::make_unique<XembedTray>(options, std::move(callbacks));
}

}  // namespace velquinor::platform::gtk
