// The tray icon as a StatusNotifierItem: an object on the session bus that the
// desktop's StatusNotifierWatcher is told about, with its menu under /MenuBar.
//
// Hosts find an item registered by bus name at the conventional path, so one
// connection carries one item. The first icon uses the process's session
// connection, with its menu exported by libdbusmenu (which always uses that
// connection); an icon made while it is shown gets a connection of its own,
// with its menu exported by DbusMenu on that connection. Closing that
// connection is what takes such an icon away.
//
// How the host's requests become tray events:
//   Activate (primary click)       -> left press, then left release
//   SecondaryActivate (middle)     -> middle press, then middle release
//   ContextMenu (the host wants the item to show its own menu)
//                                  -> right press, then right release; the menu pops up
//   Scroll                         -> nothing
// Hosts that read the Menu property show the menu themselves and call nothing.
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <fmt/format.h>
#include <map>

#include "platform/gtk/tray_native.hpp"
#include "platform/log.hpp"

namespace velquinor::platform::gtk {

namespace {

// Also used as the interface name when the item is registered, since the watcher's bus name and
// interface are spelled alike.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
// Shared by three places that must agree: DbusMenu, the libdbusmenu server, and the Menu property
// that tells hosts where to look.
constexpr const char* kMenuPath = "/MenuBar";
// Bounds how long one call can hold up the thread that makes it. Making an icon goes through three
// blocking calls with this limit: NameHasOwner, RequestName and GetNameOwner.
constexpr int kCallTimeoutMs = 2000;

// The signatures are what GDBus checks incoming calls against, so on_method can unpack without
// testing. There is no signal for Menu or ItemIsMenu here, which is why those two go through
// announce_changed.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// a(iiay): width, height, ARGB32 pixels in network byte order.
GVariant* pixmaps(const std::optional<Image>& image) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    // A missing image, or one whose buffer is not exactly four bytes per pixel, gives an empty
    // list. A 22 by 22 icon must hold 1936 bytes; this check is what keeps the loop below inside
    // the buffer.
    if (image && image->width > 0 && image->rgba.size() == std::size_t{image->width} * image->height * 4) {
        std::vector<guint8> argb(image->rgba.size());
        for (std::size_t i = 0; i < image->rgba.size(); i += 4) {
            // Moves alpha to the front of each pixel: the RGBA bytes 10, 20, 30, 255 become 255,
            // 10, 20, 30. Writing single bytes gives network order on any machine.
            argb[i] = image->rgba[i + 3];
            argb[i + 1] = image->rgba[i];
            argb[i + 2] = image->rgba[i + 1];
            argb[i + 3] = image->rgba[i + 2];
        }
        // Copies the pixels, so the vector may go at the end of the block.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add(&list, "(ii@ay)", gint32(image->width), gint32(image->height), bytes);
    }
    return g_variant_builder_end(&list);
}

// A new variant on each call, because the reply or tuple it is put into takes over the floating
// reference.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Whether an icon shows at the conventional paths of the session connection.
bool g_session_item_shown = false;

// Blocks until the reply, an error or the timeout. With a reply type given, an answer of another
// type counts as an error, so callers may unpack the result directly; null accepts anything. The
// flag keeps the bus from launching a service just to answer.
Result<GRef<GVariant>> call(GDBusConnection* bus, const char* name, const char* path, const char* iface,
                            const char* method, GVariant* args, const char* reply_type) {
    GErrorOut err;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, name, path, iface, method, args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, err.out());
    if (err) return fail(fmt::format("{}.{}: {}", iface, method, err.message()));
    return GRef<GVariant>::adopt(reply);
}

// Lives through construction, one start, any number of setters, and remove. shown_ is the single
// record of what the icon looks like: setters write it and then signal, and hosts read it back
// through on_get_property. GDBus and libdbusmenu hold raw pointers to the object, so it must not
// move, and each registration has to be undone before it dies.
class SniTray final : public NativeTray {
public:
    SniTray(const TrayOptions& options, TrayCallbacks callbacks, GRef<GDBusConnection> bus,
            bool own_connection)
        : shown_(options),
          callbacks_(std::move(callbacks)),
          bus_(std::move(bus)),
          own_connection_(own_connection) {
        // Claimed on construction, before anything is exported, so that an icon made from now on
        // takes a connection of its own. If start fails, the destructor gives the claim back
        // through remove.
        if (!own_connection_) g_session_item_shown = true;
    }

    ~SniTray() override {
        g_cancellable_cancel(cancel_.get());
        (void)remove();
    }

    // The order matters: the object and its menu are exported before the name is taken and the
    // watcher told, so a host that reacts at once finds everything readable. A failure part way
    // leaves the undoing to the destructor, where each id or flag tells whether its step was
    // reached.
    Result<void> start() {
        GErrorOut err;
        auto node = GRef<GDBusNodeInfo>::adopt(g_dbus_node_info_new_for_xml(kItemXml, err.out()));
        if (err) return fail(fmt::format("StatusNotifierItem interface: {}", err.message()));
        static const GDBusInterfaceVTable vtable{&SniTray::on_method, &SniTray::on_get_property, nullptr, {}};
        object_id_ = g_dbus_connection_register_object(
            bus_.get(), kItemPath, g_dbus_node_info_lookup_interface(node.get(), kItemInterface), &vtable,
            this, nullptr, err.out());
        if (err) return fail(fmt::format("cannot export the StatusNotifierItem: {}", err.message()));

        if (auto exported = export_menu(); !exported) return exported;

        // Counts up for each icon started, which keeps the names of one process apart: process
        // 1234 gets names ending in 1234-1, then 1234-2.
        static int serial = 0;
        name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++serial);
        // Do not queue: either the name is ours now or the build fails.
        auto owned = call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", g_variant_new("(su)", name_.c_str(), 4u), "(u)");
        if (!owned) return Unexpected(owned.error());
        guint32 answer = 0;
        g_variant_get(owned->get(), "(u)", &answer);
        // By the D-Bus standard 1 means that the caller is now the name's primary owner; any other
        // answer is treated as failure.
        if (answer != 1) return fail(fmt::format("cannot own the bus name {} (answer {})", name_, answer));
        // Set only once the name is held, because remove releases the name on the strength of this
        // flag and on_watcher_appeared registers only while it is set.
        name_owned_ = true;

        // The watcher is another program, which may be slow to answer: it is
        // told about the item without waiting, so the main thread gets on
        // with the window's page. The icon is ours from here on; a watcher
        // that refuses it is noted in the log.
        watcher_owner_ = current_watcher_owner();
        register_with_watcher();

        // A desktop shell that restarts brings a new watcher: tell it about the item too.
        watch_id_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                   &SniTray::on_watcher_appeared, nullptr, this, nullptr);
        return {};
    }

    // Takes things down in an order that hosts can follow: no more watcher news, then the name,
    // the item object and the menus, and the connection last, since the exported menu is
    // unregistered on it.
    Result<void> remove() override {
        g_cancellable_cancel(cancel_.get());
        if (watch_id_) g_bus_unwatch_name(std::exchange(watch_id_, 0));
        // Releasing the name is what hosts see: the item disappears with it.
        if (name_owned_) {
            name_owned_ = false;
            (void)call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "ReleaseName", g_variant_new("(s)", name_.c_str()), "(u)");
        }
        // With the id at 0, announce and announce_changed send nothing, so a setter called after
        // this only updates shown_.
        if (object_id_) g_dbus_connection_unregister_object(bus_.get(), std::exchange(object_id_, 0));
        if (menu_server_) {
            // Must come before the server and root are dropped: the handlers carry a raw pointer
            // to this object, and libdbusmenu may hold its items a little longer than we do.
            forget_menu_items();
            menu_server_ = {};
            menu_root_ = {};
        }
        own_menu_.reset();
        popup_.reset();
        // Pushes out messages still queued, such as signals emitted just before, which closing the
        // connection could otherwise cut off. An error no longer matters here.
        if (bus_) (void)g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
        // Only a private connection is closed. The session connection is shared with the rest of
        // the process and has to stay open.
        if (own_connection_ && bus_ && !g_dbus_connection_is_closed(bus_.get()))
            (void)g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
        // Frees the conventional paths, so the next icon can use the session connection again.
        if (!own_connection_) g_session_item_shown = false;
        return {};
    }

    Result<void> set_icon(const std::optional<Image>& icon) override {
        // Stored before the signal goes out, here and in the setters below: NewIcon carries no
        // picture, and hosts answer it by reading IconPixmap, which is made from shown_.
        shown_.icon = icon;
        announce("NewIcon");
        return {};
    }
    Result<void> set_tooltip(const std::string& tooltip) override {
        shown_.tooltip = tooltip;
        announce("NewToolTip");
        return {};
    }
    Result<void> set_title(const std::string& title) override {
        shown_.title = title;
        announce("NewTitle");
        return {};
    }
    Result<void> set_visible(bool visible) override {
        shown_.visible = visible;
        // This signal carries its value with it. A hidden icon stays registered and only reports
        // itself as "Passive".
        announce("NewStatus", g_variant_new("(s)", status()));
        return {};
    }
    Result<void> set_menu_on_left_click(bool on) override {
        shown_.menu_on_left_click = on;
        announce_changed("ItemIsMenu");
        return {};
    }
    Result<void> set_menu(const std::optional<Menu>& menu) override {
        // The Menu property holds a path, not the menu. Replacing one menu by another leaves the
        // path as it is and the new layout is announced by the exporter, so the property is
        // announced only when a menu appears or goes away.
        const bool had = shown_.menu.has_value();
        shown_.menu = menu;
        // The popup was built from the old menu; the next request to show it builds a new one.
        popup_.reset();
        if (auto exported = export_menu(); !exported) return exported;
        if (had != shown_.menu.has_value()) announce_changed("Menu");
        return {};
    }

private:
    // Does not wait for the answer, which comes to on_registered. Only the bus name is sent. The
    // cancellable lets remove call off a registration still under way.
    void register_with_watcher() {
        g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherName,
                               "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()), nullptr,
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancel_.get(),
                               &SniTray::on_registered, this);
    }

    // The user data is left unnamed on purpose of need: a cancelled call still completes later,
    // when the tray may already be destroyed, so nothing of the tray may be touched here.
    static void on_registered(GObject* bus, GAsyncResult* result, gpointer) noexcept {
        GErrorOut err;
        auto reply =
            GRef<GVariant>::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, err.out()));
        // Cancelling is how remove ends a pending registration, so it is no failure worth a
        // warning.
        if (err && g_error_matches(*err.out(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        if (err) {
            logf(Level::Warn, target::tray, "registering the tray icon with the watcher failed: {}",
                 err.message());
            return;
        }
    }

    std::string current_watcher_owner() {
        auto owner = call(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "GetNameOwner", g_variant_new("(s)", kWatcherName), "(s)");
        // An empty result is no error for start: the watch then reports an owner that differs from
        // it, and the item is registered at that point.
        if (!owner) return {};
        const char* text = nullptr;
        g_variant_get(owner->get(), "(&s)", &text);
        return text ? text : "";
    }

    // Exports the current menu, or an empty one, as the next layout.
    Result<void> export_menu() {
        const Menu none;
        const Menu& menu = shown_.menu ? *shown_.menu : none;
        if (own_connection_) {
            // Made once and kept, so that entry numbers go on growing from menu to menu and a late
            // click on an old layout finds nothing.
            if (!own_menu_) {
                auto made = DbusMenu::make(bus_.get(), kMenuPath, [this](const std::string& item) {
                    if (callbacks_.menu_item) callbacks_.menu_item(item);
                });
                if (!made) return Unexpected(made.error());
                own_menu_ = std::move(*made);
            }
            own_menu_->show(menu);
            return {};
        }
        // An icon that never had a menu needs no server. Once one exists, taking the menu away
        // must still go through below and publish an empty root, or hosts would go on showing the
        // old entries.
        if (!shown_.menu && !menu_server_) return {};
        if (!menu_server_) menu_server_ = GRef<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
        // Done before the new tree is built, as it empties the same containers that add_menu_items
        // fills.
        forget_menu_items();
        menu_root_ = GRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
        add_menu_items(menu_root_.get(), menu.items);
        dbusmenu_server_set_root(menu_server_.get(), menu_root_.get());
        return {};
    }

    void add_menu_items(DbusmenuMenuitem* parent, const std::vector<MenuItem>& entries) {
        for (const MenuItem& entry : entries) {
            auto item = GRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
            const auto props = menu_item_properties(entry);
            GVariantIter iter;
            g_variant_iter_init(&iter, props.get());
            const char* name = nullptr;
            GVariant* value = nullptr;
            // The loop call releases the previous value on each turn, so the body must not unref
            // it, and leaving the loop early would leak one.
            while (g_variant_iter_loop(&iter, "{&sv}", &name, &value))
                dbusmenu_menuitem_property_set_variant(item.get(), name, value);
            if (entry.kind == MenuItem::Kind::Submenu) {
                add_menu_items(item.get(), entry.items);
            } else if (entry.kind != MenuItem::Kind::Separator) {
                // Maps the library's own number for the item to the identifier the application
                // knows; on_item translates back. Submenus and separators get neither a mapping
                // nor a handler, so they never report a choice.
                item_ids_[dbusmenu_menuitem_get_id(item.get())] = entry.id;
                g_signal_connect(item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                 G_CALLBACK(&SniTray::on_item), this);
            }
            // Appended before the move on the next line, which empties item. The reference kept in
            // menu_items_ is what lets forget_menu_items reach the item again to disconnect it.
            dbusmenu_menuitem_child_append(parent, item.get());
            menu_items_.push_back(std::move(item));
        }
    }

    // Disconnects by the user data, so only handlers connected with this tray as their data are
    // removed and any others on the items stay.
    void forget_menu_items() {
        for (auto& item : menu_items_) g_signal_handlers_disconnect_by_data(item.get(), this);
        menu_items_.clear();
        item_ids_.clear();
    }

    const char* status() const { return shown_.visible ? "Active" : "Passive"; }

    // Tells hosts that something of the item changed (one of its New* signals).
    void announce(const char* signal, GVariant* args = nullptr) {
        if (!object_id_) {
            // The arguments arrive as a floating variant that emitting would have consumed.
            // Nothing is emitted here, so the reference is taken and dropped at once to free it.
            if (args) g_variant_unref(g_variant_ref_sink(args));
            return;
        }
        g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, signal, args, nullptr);
    }

    // A property the protocol has no signal for, announced the standard way.
    void announce_changed(const char* property) {
        if (!object_id_) return;
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        GErrorOut err;
        // Uses the same function that serves the hosts' reads, so the announced value cannot
        // differ from the one a host would fetch. After a first menu is set, this sends Menu with
        // the path /MenuBar.
        if (GVariant* value = on_get_property(nullptr, nullptr, nullptr, nullptr, property, err.out(), this))
            g_variant_builder_add(&changed, "{sv}", property, value);
        // Building the tuple also finishes the dictionary builder; the null stands for an empty
        // list of invalidated properties.
        g_dbus_connection_emit_signal(
            bus_.get(), nullptr, kItemPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}as)", kItemInterface, &changed, nullptr), nullptr);
    }

    // The protocol reports a finished click and not its two halves, so one request becomes a press
    // and a release at the same position. It gives no rectangle for the icon, hence the empty one.
    void click(MouseButton button, int x, int y) {
        if (!callbacks_.event) return;
        for (ButtonState state : {ButtonState::Pressed, ButtonState::Released}) {
            callbacks_.event(TrayEvent{.kind = TrayEvent::Kind::Click,
                                       .button = button,
                                       .state = state,
                                       .tray_id = shown_.id,
                                       .pointer = {double(x), double(y)},
                                       .icon = {}});
        }
    }

    static void on_item(DbusmenuMenuitem* item, guint, gpointer self) noexcept {
        auto* me = static_cast<SniTray*>(self);
        // Looked up by number rather than bound to the handler; an item that is no longer in the
        // map is ignored.
        auto it = me->item_ids_.find(dbusmenu_menuitem_get_id(item));
        if (it != me->item_ids_.end() && me->callbacks_.menu_item) me->callbacks_.menu_item(it->second);
    }

    static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer self) noexcept {
        auto* me = static_cast<SniTray*>(self);
        const std::string_view m = method;
        // Answer first: a handler may end the process (Quit, Restart).
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Has to leave before the unpacking below: Scroll's arguments are a number and a string,
        // which do not fit "(ii)".
        if (m == "Scroll") return;
        gint32 x = 0, y = 0;
        g_variant_get(params, "(ii)", &x, &y);
        if (m == "Activate") {
            // Here the menu takes the place of the click, and no click event is sent. With the
            // option on but no menu set, the click goes through as usual.
            if (me->shown_.menu_on_left_click && me->shown_.menu)
                me->popup(x, y);
            else
                me->click(MouseButton::Left, x, y);
        } else if (m == "SecondaryActivate") {
            me->click(MouseButton::Middle, x, y);
        } else if (m == "ContextMenu") {
            // The application hears of the click before the menu opens. Without a menu, popup does
            // nothing and the events are all that happens.
            me->click(MouseButton::Right, x, y);
            me->popup(x, y);
        }
    }

    void popup(int x, int y) {
        if (!shown_.menu) return;
        // Built on first use and kept for later ones; set_menu drops it, so it always matches the
        // current menu.
        if (!popup_)
            popup_ = std::make_unique<PopupMenu>(*shown_.menu, [this](const std::string& item) {
                if (callbacks_.menu_item) callbacks_.menu_item(item);
            });
        popup_->popup_at(x, y);
    }

    // Serves the hosts' reads and announce_changed, which passes null for the arguments not used
    // here. Values are computed from shown_ at each call, so there is no cached copy to keep in
    // step.
    static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                     const char* property, GError** error, gpointer self) noexcept {
        auto* me = static_cast<SniTray*>(self);
        const TrayOptions& s = me->shown_;
        const std::string_view p = property;
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(s.id.c_str());
        if (p == "Title") return g_variant_new_string(s.title.c_str());
        if (p == "Status") return g_variant_new_string(me->status());
        if (p == "WindowId") return g_variant_new_int32(0);
        if (p == "IconPixmap") return pixmaps(s.icon);
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
        // The icon is handed over as pixels in IconPixmap, not by a theme name or file.
        if (p == "IconThemePath" || p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
            p == "AttentionMovieName")
            return g_variant_new_string("");
        // The four fields are icon name, icon pixels, title and text; the tooltip goes into the
        // title.
        if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), s.tooltip.c_str(), "");
        if (p == "ItemIsMenu") return g_variant_new_boolean(s.menu_on_left_click ? TRUE : FALSE);
        // An object path cannot be empty in D-Bus, so having no menu is told by a path at which
        // this class exports nothing.
        if (p == "Menu") return g_variant_new_object_path(s.menu ? kMenuPath : "/NO_DBUSMENU");
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return nullptr;
    }

    static void on_watcher_appeared(GDBusConnection*, const char*, const char* owner,
                                    gpointer self) noexcept {
        auto* me = static_cast<SniTray*>(self);
        // The first report after start usually names the watcher already told, and is dropped
        // here. If the owner was :1.5 and is now :1.9, a new watcher has come up that knows
        // nothing of the item. After remove the name is no longer owned and there is nothing to
        // register.
        if (!me->name_owned_ || me->watcher_owner_ == owner) return;
        me->watcher_owner_ = owner ? owner : "";
        me->register_with_watcher();
    }

    TrayOptions shown_;
    TrayCallbacks callbacks_;
    GRef<GDBusConnection> bus_;
    bool own_connection_;
    // Covers the asynchronous registration only; the blocking calls are bounded by their timeout.
    GRef<GCancellable> cancel_ = GRef<GCancellable>::adopt(g_cancellable_new());
    guint object_id_ = 0;
    guint watch_id_ = 0;
    std::string name_;
    bool name_owned_ = false;
    std::string watcher_owner_;
    // The server, root, items and identifiers that follow are used only by an icon on the session
    // connection; own_menu_ takes their place otherwise.
    GRef<DbusmenuServer> menu_server_;
    GRef<DbusmenuMenuitem> menu_root_;
    std::vector<GRef<DbusmenuMenuitem>> menu_items_;
    std::map<gint, std::string> item_ids_;
    std::unique_ptr<DbusMenu> own_menu_;  // on a connection of the icon's own
    std::unique_ptr<PopupMenu> popup_;
};

// A connection to the session bus of the icon's own, not shared with the process.
Result<GRef<GDBusConnection>> own_session_connection() {
    // GDBus hands out one shared session connection per process, so a second one has to be opened
    // by address.
    GErrorOut err;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
    if (!address) return fail(fmt::format("no session bus address ({})", err.message()));
    // The message bus flag makes GDBus introduce itself to the bus, which gives the connection a
    // unique name of its own; without that it could not own the item's name.
    auto bus = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, err.out()));
    if (!bus) return fail(fmt::format("cannot connect to the session bus ({})", err.message()));
    return bus;
}

}  // namespace

Result<std::unique_ptr<NativeTray>> make_sni_tray(const TrayOptions& options, TrayCallbacks callbacks) {
    GErrorOut err;
    auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
    if (!bus) return fail(fmt::format("no session bus ({})", err.message()));
    // Asked first because an item with no watcher would never be shown. Failing here, before
    // anything is exported, lets make_native_tray go on to XEmbed.
    auto owned = call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", g_variant_new("(s)", kWatcherName), "(b)");
    if (!owned) return Unexpected(owned.error());
    gboolean has = FALSE;
    g_variant_get(owned->get(), "(b)", &has);
    if (!has) return fail("no StatusNotifierWatcher on the session bus");

    // Read before the tray is constructed, since the constructor sets the flag for an icon on the
    // session connection.
    const bool own_connection = g_session_item_shown;
    if (own_connection) {
        auto own = own_session_connection();
        if (!own) return Unexpected(own.error());
        bus = std::move(*own);
    }
    auto tray = std::make_unique<SniTray>(options, std::move(callbacks), std::move(bus), own_connection);
    // Returning here destroys the half-started tray, and its destructor takes back whatever start
    // had exported or claimed.
    if (auto started = tray->start(); !started) return Unexpected(started.error());
    return tray;
}

}  // namespace velquinor::platform::gtk
