// A tray icon's menu as a com.canonical.dbusmenu object, which StatusNotifier
// hosts read to show the menu themselves: the layout as a tree of numbered
// entries with their properties, a revision that grows with every new layout
// (announced by LayoutUpdated), and "clicked" events sent back by number.
#include <fmt/format.h>

#include "platform/gtk/pixbuf.hpp"
#include "platform/gtk/tray_native.hpp"
#include "platform/log.hpp"

namespace velquinor::platform::gtk {

namespace {

// Used both to look the interface up in kMenuXml and to emit its signal, so it must equal the name
// written in the XML; otherwise the lookup finds no interface to register.
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// GDBus checks each call's arguments against these signatures before on_method runs, which is why
// the handler unpacks them without testing types. A changed signature here needs the matching
// format string changed there. Of the signals declared, DbusMenu emits LayoutUpdated alone.
constexpr const char* kMenuXml = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg type="i" name="id"/>
      <arg type="u" name="timestamp"/>
    </signal>
  </interface>
</node>)xml";

// Labels of an exported menu take "_" as the access-key mark; "__" shows one.
std::string menu_label(std::string_view label) {
    std::string out;
    for (char c : label) {
        // Doubles the mark, so "save_as" is sent as "save__as" and the host draws a plain
        // underscore instead of underlining the "a".
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

// "Ctrl+Shift+Q" as the protocol's key list: [["Control", "Shift", "Q"]].
GVariant* shortcut(std::string_view accelerator) {
    GVariantBuilder keys;
    g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
    std::size_t start = 0;
    // Runs while start is at most the size, not below it, so a last piece that begins at the very
    // end is still visited. For "Ctrl+Q" the pieces are [0,4) and [5,6), then start becomes 7 and
    // the loop ends. For "Ctrl++" the second turn starts at 5, finds the "+" right there, and
    // takes [5,6) as the key.
    while (start <= accelerator.size()) {
        std::size_t end = accelerator.find('+', start);
        // A "+" at the end is the key itself ("Ctrl++").
        if (end == start && end + 1 == accelerator.size()) end = accelerator.size();
        if (end == std::string_view::npos) end = accelerator.size();
        std::string key(accelerator.substr(start, end - start));
        if (key == "Ctrl" || key == "CmdOrCtrl" || key == "CommandOrControl" || key == "Control")
            key = "Control";
        else if (key == "Cmd" || key == "Command" || key == "Super" || key == "Meta")
            key = "Super";
        else if (key == "Option")
            key = "Alt";
        // An empty piece, as from an empty accelerator or the end of "Ctrl+", adds no key; other
        // names than those mapped above pass through unchanged.
        if (!key.empty()) g_variant_builder_add(&keys, "s", key.c_str());
        start = end + 1;
    }
    // The protocol's value is a list of key combinations, so the one combination built here is
    // wrapped in an outer array of length one.
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("aas"));
    g_variant_builder_add_value(&list, g_variant_builder_end(&keys));
    return g_variant_builder_end(&list);
}

// The image as PNG bytes; null when it cannot be encoded.
GVariant* png(const Image& image) {
    auto pixbuf = pixbuf_from_image(image);
    if (!pixbuf) return nullptr;
    gchar* buffer = nullptr;
    gsize size = 0;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", nullptr, nullptr)) return nullptr;
    // Takes ownership of the buffer gdk-pixbuf allocated, so no separate free is needed; the
    // variant then holds its own reference to the bytes and can outlive this function's pointer.
    GBytesPtr bytes(g_bytes_new_take(buffer, size));
    return g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes.get(), TRUE);
}

}  // namespace

// Builds the dictionary afresh from the item on each call. Both menu exporters use it, DbusMenu
// for its replies and the libdbusmenu path for its item properties, so a property added here shows
// up in both.
GRef<GVariant> menu_item_properties(const MenuItem& item) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // A null value leaves the property out. That is how an icon that cannot be encoded costs the
    // entry its picture and not the whole entry.
    auto add = [&](const char* name, GVariant* value) {
        if (value) g_variant_builder_add(&props, "{sv}", name, value);
    };
    add("visible", g_variant_new_boolean(TRUE));
    // A separator carries just "visible" and "type"; returning here keeps label, state and
    // shortcut from being sent for it.
    if (item.kind == MenuItem::Kind::Separator) {
        add("type", g_variant_new_string("separator"));
        return GRef<GVariant>::adopt(g_variant_builder_end(&props));
    }
    add("label", g_variant_new_string(menu_label(item.label).c_str()));
    add("enabled", g_variant_new_boolean(item.enabled ? TRUE : FALSE));
    if (item.kind == MenuItem::Kind::Check) {
        add("toggle-type", g_variant_new_string("checkmark"));
        add("toggle-state", g_variant_new_int32(item.checked ? 1 : 0));
    }
    // Tells the host that the entry opens a submenu. The children themselves travel in the layout
    // tree, not in these properties.
    if (item.kind == MenuItem::Kind::Submenu) add("children-display", g_variant_new_string("submenu"));
    if (!item.accelerator.empty()) add("shortcut", shortcut(item.accelerator));
    if (item.icon) add("icon-data", png(*item.icon));
    return GRef<GVariant>::adopt(g_variant_builder_end(&props));
}

// -- DbusMenu -----------------------------------------------------------------

Result<std::unique_ptr<DbusMenu>> DbusMenu::make(GDBusConnection* bus, std::string path,
                                                 std::function<void(const std::string&)> chosen) {
    GErrorOut err;
    auto node = GRef<GDBusNodeInfo>::adopt(g_dbus_node_info_new_for_xml(kMenuXml, err.out()));
    if (err) return fail(fmt::format("menu interface: {}", err.message()));
    // Plain new, because the constructor is private and std::make_unique could not reach it.
    std::unique_ptr<DbusMenu> menu(new DbusMenu(bus, std::move(path), std::move(chosen)));
    static const GDBusInterfaceVTable vtable{&DbusMenu::on_method, &DbusMenu::on_get_property, nullptr, {}};
    // GDBus keeps the raw pointer as the handlers' user data and does no clean-up of its own, so
    // the object must stay at one address and unregister itself before it dies. When registration
    // fails the id stays 0 and the destructor has nothing to undo.
    menu->object_id_ = g_dbus_connection_register_object(
        bus, menu->path_.c_str(), g_dbus_node_info_lookup_interface(node.get(), kMenuInterface), &vtable,
        menu.get(), nullptr, err.out());
    if (err) return fail(fmt::format("cannot export the menu at {}: {}", menu->path_, err.message()));
    // Gives the object its root node and revision 1 at once, so a host that asks for entry 0
    // before the first real menu gets an empty layout and not an error.
    menu->show(Menu{});
    return menu;
}

DbusMenu::DbusMenu(GDBusConnection* bus, std::string path, std::function<void(const std::string&)> chosen)
    : bus_(bus), path_(std::move(path)), chosen_(std::move(chosen)) {}

DbusMenu::~DbusMenu() {
    // An id of 0 means the registration never succeeded. Otherwise this must run before the memory
    // goes, as the handlers are called with a pointer to this object.
    if (object_id_) g_dbus_connection_unregister_object(bus_.get(), object_id_);
}

void DbusMenu::show(const Menu& menu) {
    // The whole tree is rebuilt, which invalidates every Node pointer that find has returned. The
    // root is put back first, so it is always index 0 and number 0, while the other numbers go on
    // from next_number_: after a menu numbered 1 to 3, the next one starts at 4.
    nodes_.clear();
    nodes_.push_back(Node{.number = 0, .item = {}, .children = {}});
    nodes_[0].item.kind = MenuItem::Kind::Submenu;
    add_children(0, menu.items);
    ++revision_;
    // Parent 0 in the signal says that the tree changed from the root down, so hosts read all of
    // it again. The nodes and the revision are already new at this point, so a host that answers
    // at once gets the layout announced.
    if (object_id_)
        g_dbus_connection_emit_signal(bus_.get(), nullptr, path_.c_str(), kMenuInterface, "LayoutUpdated",
                                      g_variant_new("(ui)", revision_, 0), nullptr);
}

// Flattens the tree depth first. A menu of File (Open, Quit) and Help, shown first, gives File 1,
// Open 2, Quit 3 and Help 4, with the root's children at indices 1 and 4. Index and number agree
// only for that first menu, since numbers keep growing while the indices start over.
void DbusMenu::add_children(std::size_t parent, const std::vector<MenuItem>& items) {
    for (const MenuItem& entry : items) {
        const std::size_t index = nodes_.size();
        Node node{.number = next_number_++, .item = entry, .children = {}};
        // The sub-items become nodes of their own below, so keeping them here as well would store
        // each subtree again at every level.
        node.item.items.clear();
        nodes_.push_back(std::move(node));
        // The parent is looked up by index after the push, because push_back may move the vector's
        // storage and leave a reference taken earlier dangling.
        nodes_[parent].children.push_back(index);
        if (entry.kind == MenuItem::Kind::Submenu) add_children(index, entry.items);
    }
}

// The pointer is good only until the next show. Null means a number that was never given out or
// one from a layout since replaced.
const DbusMenu::Node* DbusMenu::find(gint32 number) const {
    for (const Node& node : nodes_)
        if (node.number == number) return &node;
    return nullptr;
}

// Builds the (number, properties, children) triple, each child wrapped in a variant. Depth counts
// the levels below the node: 0 gives none, 1 its direct children, -1 all of them. With depth 2 the
// grandchildren are included, and they get 0 and so an empty child list.
GVariant* DbusMenu::layout(const Node& node, gint32 depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0)
        for (std::size_t child : node.children)
            g_variant_builder_add(&children, "v", layout(nodes_[child], depth < 0 ? -1 : depth - 1));
    GVariant* props = nullptr;
    // The root is no real entry, so it gets its one property here instead of the label and enabled
    // state menu_item_properties would give it.
    if (node.number == 0) {
        GVariantBuilder root;
        g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
        props = g_variant_builder_end(&root);
    } else {
        props = menu_item_properties(node.item).release();
    }
    return g_variant_new("(i@a{sv}@av)", node.number, props, g_variant_builder_end(&children));
}

// Answers the host's calls. Each path answers the invocation exactly once; the questions return
// right after it, while the two event calls go on to the click loop at the end.
void DbusMenu::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                         GVariant* params, GDBusMethodInvocation* invocation, gpointer self) noexcept {
    auto* me = static_cast<DbusMenu*>(self);
    const std::string_view m = method;
    if (m == "GetLayout") {
        gint32 parent = 0, depth = -1;
        // The null skips the list of wanted property names, so the reply carries every property of
        // the entries.
        g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
        const Node* node = me->find(parent);
        if (!node) {
            g_dbus_method_invocation_return_dbus_error(invocation, "com.canonical.dbusmenu.Error.UnknownId",
                                                       "no such menu entry");
            return;
        }
        // The revision goes with the layout so that the host can match it against the number
        // LayoutUpdated announced.
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", me->revision_, me->layout(*node, depth)));
        return;
    }
    if (m == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(params, "(ai@as)", &ids, nullptr);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 number = 0;
        // Numbers that are unknown, and the root, are left out of the answer without failing the
        // call, so one outdated number does not cost the host the rest.
        while (g_variant_iter_loop(ids, "i", &number))
            if (const Node* node = me->find(number); node && number != 0)
                g_variant_builder_add(&out, "(i@a{sv})", number, menu_item_properties(node->item).release());
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
        return;
    }
    if (m == "GetProperty") {
        gint32 number = 0;
        const char* name = nullptr;
        g_variant_get(params, "(i&s)", &number, &name);
        const Node* node = me->find(number);
        GVariant* value = nullptr;
        if (node && number != 0) {
            auto props = menu_item_properties(node->item);
            // The lookup returns a reference of its own, so the value outlives the dictionary it
            // came from. The reply takes another one, and ours is given back after it is sent.
            value = g_variant_lookup_value(props.get(), name, nullptr);
        }
        if (!value) {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "com.canonical.dbusmenu.Error.UnknownProperty", "no such property");
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
        return;
    }
    if (m == "AboutToShow") {
        // Nothing is built on demand: show has already announced every change, so there is never
        // an update for the host to fetch first.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        return;
    }
    if (m == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
        return;
    }
    // Event and EventGroup: answer first, since a handler may end the process.
    std::vector<gint32> clicked;
    if (m == "Event") {
        gint32 number = 0;
        const char* kind = nullptr;
        g_variant_get(params, "(i&svu)", &number, &kind, nullptr, nullptr);
        // Other event kinds, such as "hovered", are answered and otherwise ignored.
        if (std::string_view(kind) == "clicked") clicked.push_back(number);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (m == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(params, "(a(isvu))", &events);
        gint32 number = 0;
        const char* kind = nullptr;
        while (g_variant_iter_loop(events, "(i&svu)", &number, &kind, nullptr, nullptr))
            if (std::string_view(kind) == "clicked") clicked.push_back(number);
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                   "no such method");
        return;
    }
    // Each number is looked up only when its turn comes. If clicks on 2 and 3 arrive together and
    // the handler for 2 shows a new menu, 3 is no longer found and is skipped, where a pointer
    // fetched beforehand would dangle.
    for (gint32 number : clicked) {
        const Node* node = me->find(number);
        // The host is another program and may send a click for an entry that cannot be chosen, so
        // the state is checked here again: disabled entries, separators, submenus and entries
        // without an identifier never reach the handler.
        if (!node || number == 0 || !node->item.enabled || node->item.kind == MenuItem::Kind::Separator ||
            node->item.kind == MenuItem::Kind::Submenu || node->item.id.empty())
            continue;
        // Copied: the handler may show a new menu, which replaces the nodes.
        const std::string id = node->item.id;
        if (me->chosen_) me->chosen_(id);
    }
}

GVariant* DbusMenu::on_get_property(GDBusConnection*, const char*, const char*, const char*,
                                    const char* property, GError** error, gpointer) noexcept {
    const std::string_view p = property;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    // GDBus takes null as a failed read and sends the error to the caller, so the two must go
    // together.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
}

}  // namespace velquinor::platform::gtk
