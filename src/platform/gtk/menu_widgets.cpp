/*
 * Builds GTK menu widgets from the platform's menu description and opens them as popups.
 * fill_menu_shell makes a widget per entry through entry_widget, which calls back into
 * fill_menu_shell for a submenu, so nested menus come out of the same code. The entries of one
 * tree share a single handler through ChosenRef, and on_activate calls it with the identifier of
 * the chosen entry. PopupMenu holds such a tree and opens it with a button press made up by
 * trigger_event. Accelerators are only shown beside the text; no key is bound here.
 */
#include "platform/gtk/menu_widgets.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <map>

#include "platform/gtk/pixbuf.hpp"
#include "platform/log.hpp"

namespace velquinor::platform::gtk {

namespace {

constexpr int kIconSize = 16;  // logical pixels, the size of a menu's icons

using ChosenRef = std::shared_ptr<const MenuChosenHandler>;

// What one entry's "activate" handler needs. The signal connection owns it, and deletes it when
// the handler is disconnected or the widget goes.
struct Activation {
    ChosenRef chosen;
    std::string id;
};

void on_activate(GtkMenuItem*, gpointer data) noexcept {
    // Copied: the handler may rebuild the menu, and this entry with it.
    const auto* activation = static_cast<const Activation*>(data);
    const ChosenRef chosen = activation->chosen;
    const std::string id = activation->id;
    // An empty std::function would throw when called, and an exception leaving this noexcept
    // callback would end the process.
    if (*chosen) (*chosen)(id);
}

// Returns null for a malformed image or a failed scaling; the entry is then built without an icon.
// Other sizes are forced to the square, so 32x16 becomes 16x16 and loses its proportions.
GtkWidget* icon_widget(const Image& image) {
    auto pixbuf = pixbuf_from_image(image);
    if (!pixbuf) return nullptr;
    if (image.width != kIconSize || image.height != kIconSize)
        pixbuf = GRef<GdkPixbuf>::adopt(
            gdk_pixbuf_scale_simple(pixbuf.get(), kIconSize, kIconSize, GDK_INTERP_BILINEAR));
    return pixbuf ? gtk_image_new_from_pixbuf(pixbuf.get()) : nullptr;
}

GtkWidget* entry_widget(const MenuItem& entry, const ChosenRef& chosen) {
    if (entry.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
    GtkWidget* item = entry.kind == MenuItem::Kind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    // Before the handler is connected: setting the state activates the item.
    if (entry.kind == MenuItem::Kind::Check)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked ? TRUE : FALSE);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (entry.icon)
        if (GtkWidget* icon = icon_widget(*entry.icon))
            gtk_box_pack_start(GTK_BOX(box), icon, FALSE, FALSE, 0);
    // Plain text: an underscore is shown, not taken as a mnemonic.
    GtkWidget* label = gtk_accel_label_new(entry.label.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    // The label takes the accelerator text from what is set on it below; setting it does not make
    // the key work.
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    if (const std::string accel = gtk_accelerator(entry.accelerator); !accel.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accel.c_str(), &key, &mods);
        // The parser sets the key to 0 for text it cannot read, and the entry then shows its label
        // alone.
        if (key != 0) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
    gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);

    // An entry with a submenu gets no handler, so opening it reports nothing; its children report
    // through the same shared handler.
    if (entry.kind == MenuItem::Kind::Submenu) {
        GtkWidget* submenu = gtk_menu_new();
        fill_menu_shell(GTK_MENU_SHELL(submenu), entry.items, chosen);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    } else {
        g_signal_connect_data(
            item, "activate", G_CALLBACK(&on_activate), new Activation{chosen, entry.id},
            [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); }, GConnectFlags(0));
    }
    return item;
}

// A button press at `at` in `window`, as the event that opens a menu: without
// one the toolkit warns, and has no device to grab for the menu.
GdkEvent* trigger_event(GdkWindow* window, const GdkRectangle& at) {
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    // gdk_event_free drops a reference to the event's window, so the event has to hold one of its
    // own.
    event->button.window = GDK_WINDOW(g_object_ref(window));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = at.x;
    event->button.y = at.y;
    event->button.button = 1;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
        gdk_event_set_device(event, pointer);
    return event;
}

}  // namespace

// `chosen` must point to a handler, though that handler may be empty. The widgets are appended
// hidden, so the caller has to show them.
void fill_menu_shell(GtkMenuShell* shell, const std::vector<MenuItem>& items, ChosenRef chosen) {
    for (const MenuItem& entry : items) gtk_menu_shell_append(shell, entry_widget(entry, chosen));
}

// Turns each modifier before a "+" into GTK's form, then the key that is left: "Ctrl+Shift+Q"
// gives "<Control>", then "<Shift>", then "q". Names are case-sensitive, and one unknown modifier
// empties the whole result, so a partly understood accelerator is never shown.
std::string gtk_accelerator(std::string_view accelerator) {
    static const std::map<std::string_view, std::string_view> kModifiers = {
        {"Ctrl", "<Control>"}, {"Alt", "<Alt>"}, {"Shift", "<Shift>"}, {"Super", "<Super>"}};
    static const std::map<std::string_view, std::string_view> kKeys = {
        {"Enter", "Return"},   {"Space", "space"},
        {"Tab", "Tab"},        {"Backspace", "BackSpace"},
        {"Delete", "Delete"},  {"Escape", "Escape"},
        {"Home", "Home"},      {"End", "End"},
        {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"},
        {"Up", "Up"},          {"Down", "Down"},
        {"Left", "Left"},      {"Right", "Right"},
        {"Insert", "Insert"},  {"Plus", "plus"},
        {"Minus", "minus"},    {",", "comma"},
        {".", "period"},       {"/", "slash"},
        {";", "semicolon"},    {"'", "apostrophe"},
        {"[", "bracketleft"},  {"]", "bracketright"},
        {"\\", "backslash"},   {"`", "grave"},
        {"=", "equal"},        {"-", "minus"},
    };
    if (accelerator.empty()) return {};
    std::string out;
    std::string_view rest = accelerator;
    // The key itself may be "+"-free punctuation only; modifiers come before it.
    for (std::size_t plus; (plus = rest.find('+')) != std::string_view::npos && plus > 0;) {
        const auto mod = kModifiers.find(rest.substr(0, plus));
        if (mod == kModifiers.end()) return {};
        out += mod->second;
        rest.remove_prefix(plus + 1);
    }
    // Looked up before the single-character case, since GTK wants punctuation by name: "," has to
    // become "comma".
    if (const auto key = kKeys.find(rest); key != kKeys.end()) return out + std::string(key->second);
    if (rest.size() == 1) return out + std::string(1, static_cast<char>(g_ascii_tolower(rest[0])));
    // A lone "F" was already taken as the letter above. Only the first character is checked here,
    // so "F5" passes but so does "Foo", which entry_widget drops when the parser gives no key.
    if (rest.size() >= 2 && rest[0] == 'F') return out + std::string(rest);
    return {};
}

PopupMenu::PopupMenu(const Menu& menu, std::function<void(const std::string&)> chosen)
    : menu_(GRef<GtkWidget>::adopt(gtk_menu_new())) {
    fill_menu_shell(GTK_MENU_SHELL(menu_.get()), menu.items,
                    std::make_shared<const MenuChosenHandler>(std::move(chosen)));
    // Shows the entries; the menu itself stays closed until one of the popup methods opens it.
    gtk_widget_show_all(menu_.get());
}

PopupMenu::~PopupMenu() {
    // Its entries' handlers (and what they hold) go with the widgets.
    gtk_widget_destroy(menu_.get());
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
    GdkEvent* event = trigger_event(root, at);
    gtk_menu_popup_at_rect(widget(), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
    gdk_event_free(event);
}

void PopupMenu::popup_at_pointer(GtkWidget* widget_over) noexcept {
    GdkWindow* window = gtk_widget_get_window(widget_over);
    if (!window) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    // Without a pointer device the menu opens at the window's top left corner.
    GdkRectangle at{0, 0, 1, 1};
    if (pointer) gdk_window_get_device_position(window, pointer, &at.x, &at.y, nullptr);
    // Attached once only, as a menu can have a single attach widget; later calls keep the first
    // one.
    if (!gtk_menu_get_attach_widget(widget())) gtk_menu_attach_to_widget(widget(), widget_over, nullptr);
    GdkEvent* event = trigger_event(window, at);
    gtk_menu_popup_at_rect(widget(), window, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
    gdk_event_free(event);
}

}  // namespace velquinor::platform::gtk
