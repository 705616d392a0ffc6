// A tray menu's dbusmenu object as a tray host reads it over a private
// session bus: the layout of every kind of entry, clicks coming back as the
// entry's identifier, and a new layout announced with the next revision.
#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gtk/tray_native.hpp"

namespace velquinor::platform::gtk {
namespace {

// The menu is exported, called and listened to under this one path; the three uses have to agree.
constexpr const char* kPath = "/MenuBar";
constexpr const char* kInterface = "com.canonical.dbusmenu";

// Sets only what tells entries apart; the other fields keep MenuItem's defaults until a caller
// changes them.
MenuItem entry(std::string id, std::string label, MenuItem::Kind kind = MenuItem::Kind::Text) {
    MenuItem item;
    item.id = std::move(id);
    item.label = std::move(label);
    item.kind = kind;
    return item;
}

// Every kind of entry: text with an accelerator and an icon, a disabled one, a
// checked one, a separator and a submenu with an entry of its own.
Menu rich_menu() {
    Menu menu;
    // The underscore is there on purpose: dbusmenu reads a single one in a label as the mark of an
    // access key, so a literal one has to be escaped. Identifier and label differ throughout,
    // which shows that clicks report the identifier.
    MenuItem open = entry("ac", "A_ç");
    open.accelerator = "Ctrl+Shift+A";
    // One opaque red pixel: four bytes of RGBA for width 1 times height 1.
    open.icon = Image{.width = 1, .height = 1, .rgba = {255, 0, 0, 255}};
    menu.items.push_back(open);
    MenuItem off = entry("kapali", "Kapalı");
    off.enabled = false;
    menu.items.push_back(off);
    MenuItem check = entry("ses", "Ses", MenuItem::Kind::Check);
    check.checked = true;
    menu.items.push_back(check);
    menu.items.push_back(entry("", "", MenuItem::Kind::Separator));
    MenuItem more = entry("daha", "Daha", MenuItem::Kind::Submenu);
    more.items.push_back(entry("ic", "İç"));
    menu.items.push_back(more);
    return menu;
}

// Plays both sides of a tray menu in one thread. `server_` exports the menu and `client_` acts as
// the tray host, each with its own connection to a private bus. Replies, signals and clicks arrive
// only while the main loop runs, which call() and the waiting loop in the last test take care of.
class DbusMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        server_ = connect();
        client_ = connect();
        auto made = DbusMenu::make(server_, kPath, [this](const std::string& id) { chosen_.push_back(id); });
        // A failure here skips the test body, but TearDown still runs, which is why it tests the
        // connections for null.
        ASSERT_TRUE(made) << made.error().text;
        menu_ = std::move(*made);
        // Subscribed before a test shows its first menu. The null sender accepts the signal from
        // whichever connection sends it; path and interface narrow it down to this menu.
        g_dbus_connection_signal_subscribe(client_, nullptr, kInterface, "LayoutUpdated", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &DbusMenuTest::on_layout_updated, this,
                                           nullptr);
    }

    void TearDown() override {
        // The menu goes first, while the connection it was made on is still there; the bus is
        // stopped last, after both connections are released.
        menu_.reset();
        if (client_) g_object_unref(client_);
        if (server_) g_object_unref(server_);
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }

    // Opens a new connection on each call, so the two sides have different unique names. The
    // message bus flag makes the connection register with the bus, which assigns the name that
    // call() uses as its destination. Returns null after recording a failure; otherwise the caller
    // owns the reference.
    GDBusConnection* connect() {
        GError* error = nullptr;
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(bus_),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_TRUE(c) << (error ? error->message : "");
        if (error) g_error_free(error);
        return c;
    }

    // Calls the menu as a host does, running the loop until the answer comes.
    GVariant* call(const char* method, GVariant* args, const char* reply) {
        // Lives on this stack frame while the callback writes to it, which holds because call()
        // does not return before `done` is set.
        struct Wait {
            GVariant* answer = nullptr;
            bool done = false;
        } wait;
        // Asynchronous because the menu is served from the same thread: a blocking call would stop
        // the loop that has to produce the answer. The limit of 5000 ms also ends the wait, since
        // a timeout runs the callback too.
        g_dbus_connection_call(
            client_, g_dbus_connection_get_unique_name(server_), kPath, kInterface, method, args,
            G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* w = static_cast<Wait*>(data);
                // Null on an error, a timeout or a reply of another type; callers must allow for
                // it.
                w->answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
                w->done = true;
            },
            &wait);
        while (!wait.done) g_main_context_iteration(nullptr, TRUE);
        // The caller owns the answer and has to unref it.
        return wait.answer;
    }

    // The layout's top-level entries: (number, properties, children).
    std::vector<GVariant*> top_level(guint32* revision) {
        // Asks for the children of entry 0, the root, to any depth (-1); the empty name list
        // requests all properties.
        GVariant* answer = call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)),
                                "(u(ia{sv}av))");
        EXPECT_TRUE(answer);
        std::vector<GVariant*> entries;
        if (!answer) return entries;
        GVariant* children = nullptr;
        // Null pointers skip the root's own number and properties. The "@" format hands out a new
        // reference to the children, released below.
        g_variant_get(answer, "(u(i@a{sv}@av))", revision, nullptr, nullptr, &children);
        GVariantIter iter;
        g_variant_iter_init(&iter, children);
        while (GVariant* child = g_variant_iter_next_value(&iter)) {
            // Each child is boxed in a variant. The unboxed value has a reference of its own, so
            // the box can be released at once; the caller unrefs the entries.
            entries.push_back(g_variant_get_variant(child));
            g_variant_unref(child);
        }
        g_variant_unref(children);
        g_variant_unref(answer);
        return entries;
    }

    void click(gint32 number) {
        GVariant* answer =
            call("Event", g_variant_new("(isvu)", number, "clicked", g_variant_new_int32(0), 0u), "()");
        // The reply carries no values. A null answer is not counted as a failure here, so a click
        // on an unknown number may be refused with an error.
        if (answer) g_variant_unref(answer);
    }

    static void on_layout_updated(GDBusConnection*, const char*, const char*, const char*, const char*,
                                  GVariant* params, gpointer self) {
        guint32 revision = 0;
        gint32 parent = 0;
        g_variant_get(params, "(ui)", &revision, &parent);
        // `self` is the fixture passed at subscription. Only the revision is kept; the parent is
        // read because it is part of the signal's "(ui)" signature.
        static_cast<DbusMenuTest*>(self)->announced_.push_back(revision);
    }

    GTestDBus* bus_ = nullptr;
    GDBusConnection* server_ = nullptr;
    GDBusConnection* client_ = nullptr;
    std::unique_ptr<DbusMenu> menu_;
    // Identifiers in the order the menu reported them.
    std::vector<std::string> chosen_;
    std::vector<guint32> announced_;
};

// Gives nullopt when the property is absent or not a string, so a missing label can be told from
// an empty one. "&s" lends a pointer into the variant, hence the copy.
std::optional<std::string> text(GVariant* props, const char* name) {
    const char* value = nullptr;
    if (!g_variant_lookup(props, name, "&s", &value)) return std::nullopt;
    return std::string(value);
}

TEST_F(DbusMenuTest, EveryKindOfEntryIsLaidOutAndClicksComeBackByIdentifier) {
    menu_->show(rich_menu());
    guint32 revision = 0;
    auto entries = top_level(&revision);
    // The submenu counts as one entry, with its child nested inside, so six items give five here.
    // The indexes used below depend on this.
    ASSERT_EQ(entries.size(), 5u);
    std::vector<gint32> numbers;
    std::vector<GVariant*> props;
    for (GVariant* e : entries) {
        gint32 number = 0;
        GVariant* p = nullptr;
        g_variant_get(e, "(i@a{sv}@av)", &number, &p, nullptr);
        numbers.push_back(number);
        props.push_back(p);
    }

    // Text: "_" doubled, an accelerator as keys, the icon as PNG bytes.
    EXPECT_EQ(text(props[0], "label"), "A__ç");
    gboolean enabled = FALSE;
    // The lookup fails when the property is absent, so "enabled" has to be sent outright and not
    // left to a default.
    EXPECT_TRUE(g_variant_lookup(props[0], "enabled", "b", &enabled) && enabled);
    // "aas" is a list of key combinations, each a list of key names; the first one is read.
    GVariant* keys = g_variant_lookup_value(props[0], "shortcut", G_VARIANT_TYPE("aas"));
    ASSERT_TRUE(keys);
    GVariant* first = g_variant_get_child_value(keys, 0);
    gsize n = 0;
    const gchar** names = g_variant_get_strv(first, &n);
    EXPECT_EQ(std::vector<std::string>(names, names + n),
              (std::vector<std::string>{"Control", "Shift", "A"}));
    // Frees only the array: the strings belong to `first`, which has to live until they have been
    // compared.
    g_free(names);
    g_variant_unref(first);
    g_variant_unref(keys);
    GVariant* icon = g_variant_lookup_value(props[0], "icon-data", G_VARIANT_TYPE_BYTESTRING);
    ASSERT_TRUE(icon);
    gsize size = 0;
    const auto* png = static_cast<const guint8*>(g_variant_get_fixed_array(icon, &size, 1));
    ASSERT_GT(size, 8u);
    // A PNG file begins with an eight-byte signature whose bytes 1 to 3 spell "PNG"; a size above
    // 8 shows that something follows it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(png) + 1, 3), "PNG");
    g_variant_unref(icon);

    // Disabled; checked; separator; submenu with its child.
    EXPECT_TRUE(g_variant_lookup(props[1], "enabled", "b", &enabled) && !enabled);
    EXPECT_EQ(text(props[2], "toggle-type"), "checkmark");
    gint32 state = -1;
    EXPECT_TRUE(g_variant_lookup(props[2], "toggle-state", "i", &state) && state == 1);
    EXPECT_EQ(text(props[3], "type"), "separator");
    // A separator has no label property at all, not an empty one.
    EXPECT_EQ(text(props[3], "label"), std::nullopt);
    EXPECT_EQ(text(props[4], "children-display"), "submenu");
    GVariant* sub = nullptr;
    g_variant_get(entries[4], "(i@a{sv}@av)", nullptr, nullptr, &sub);
    ASSERT_EQ(g_variant_n_children(sub), 1u);
    GVariant* boxed = g_variant_get_child_value(sub, 0);
    // Nested entries are boxed like the top-level ones, so the child is unwrapped before its
    // fields are read.
    GVariant* inner = g_variant_get_variant(boxed);
    gint32 inner_number = 0;
    GVariant* inner_props = nullptr;
    g_variant_get(inner, "(i@a{sv}@av)", &inner_number, &inner_props, nullptr);
    EXPECT_EQ(text(inner_props, "label"), "İç");

    // Clicks: entries that can be chosen report their identifier; a disabled
    // entry, a separator, a submenu and an unknown number report nothing.
    for (gint32 number : {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], inner_number, 9999})
        click(number);
    // Seven clicks leave three identifiers, in click order: numbers[0], numbers[2] and the
    // submenu's child.
    EXPECT_EQ(chosen_, (std::vector<std::string>{"ac", "ses", "ic"}));

    for (GVariant* p : props) g_variant_unref(p);
    for (GVariant* e : entries) g_variant_unref(e);
    g_variant_unref(inner_props);
    g_variant_unref(inner);
    g_variant_unref(boxed);
    g_variant_unref(sub);
}

TEST_F(DbusMenuTest, ANewMenuIsTheNextRevisionAndOldNumbersFindNothing) {
    menu_->show(rich_menu());
    guint32 before = 0;
    auto old = top_level(&before);
    gint32 old_number = 0;
    // Keeps the number of the first entry, "ac", to click it once its menu has been replaced.
    g_variant_get(old[0], "(i@a{sv}@av)", &old_number, nullptr, nullptr);
    for (GVariant* e : old) g_variant_unref(e);

    Menu next;
    next.items.push_back(entry("yeni", "Yeni"));
    menu_->show(next);
    guint32 after = 0;
    auto now = top_level(&after);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(after, before + 1);
    // The signal need not have been handled by the time the layout is read, so the loop runs until
    // this revision turns up among those announced.
    while (std::find(announced_.begin(), announced_.end(), after) == announced_.end())
        g_main_context_iteration(nullptr, TRUE);

    // Numbers must not be given out again: if the new entry had taken over the old number, this
    // click would report "yeni" as well and the list would hold it twice.
    click(old_number);
    gint32 number = 0;
    g_variant_get(now[0], "(i@a{sv}@av)", &number, nullptr, nullptr);
    click(number);
    EXPECT_EQ(chosen_, (std::vector<std::string>{"yeni"}));
    for (GVariant* e : now) g_variant_unref(e);
}

}  // namespace
}  // namespace velquinor::platform::gtk
