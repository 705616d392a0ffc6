// The tray facility's page commands through the real bridge: what a local
// page's calls are answered, what they do to the application's tray registry,
// and that the shell's own icon stays out of a page's reach.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pages/bridge.hpp"
#include "pages/core_commands.hpp"
#include "pages/events.hpp"
#include "pages/resources.hpp"
#include "permissions/table.hpp"
#include "support/fake_app.hpp"
#include "support/page_call.hpp"
#include "window/navigation_policy.hpp"

namespace velquinor::platform {
namespace {

// The address of a page of the shell's own.
std::string local_page() { return std::string(velquinor::window::kLocalOrigin) + "/"; }

// One constant serves both as the key the bridge is built with and as the "key" of the calls
// below, so the two sides can't drift apart.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// A page's menu as the tray sees it; change() stands for the page changing it.
class FakeMenu final : public MenuSource {
public:
    // Assigning this directly, as a test does before handing the menu over, tells no watcher;
    // change() replaces it with notice.
    Menu menu;
    // Returns a copy, so a snapshot taken earlier keeps its items when change() runs and a
    // follower has to take a new one.
    Menu snapshot() const override { return menu; }
    // A watch lasts as long as the returned token. The list refers to the callback weakly, so
    // letting go of the last copy of the token frees the callback and ends the watch without a
    // further call to the menu.
    std::shared_ptr<void> watch(std::function<void()> changed) override {
        auto token = std::make_shared<std::function<void()>>(std::move(changed));
        watchers_.push_back(token);
        return token;
    }
    // The new menu is stored before the watchers run, so a callback that calls snapshot() gets the
    // new items. lock() skips ended watches and keeps a callback alive while it runs.
    void change(Menu next) {
        menu = std::move(next);
        for (auto& w : watchers_)
            if (auto f = w.lock()) (*f)();
    }
    // Ended watches stay in the list as expired entries, so the live ones have to be counted; the
    // list's size would be too high.
    std::size_t watching() const {
        return std::ranges::count_if(watchers_, [](const auto& w) { return !w.expired(); });
    }

private:
    // Weak pointers, because a strong one here would keep its watch alive and watching() could not
    // fall back to zero.
    std::vector<std::weak_ptr<std::function<void()>>> watchers_;
};

// Makes one item per identifier, in the given order, with the identifier as label too: {"bir",
// "iki"} gives two items, the first with id and label "bir".
Menu menu_of(std::vector<std::string> ids) {
    Menu menu;
    for (auto& id : ids) {
        MenuItem item;
        item.id = item.label = id;
        menu.items.push_back(std::move(item));
    }
    return menu;
}

// Joins a bridge, an event hub and a resource table around one fake application, in which the
// shell's icon already exists when a test begins. Tests act as the page through answer() and
// made(), then look at the application's trays for the effect.
class TrayCommandsTest : public ::testing::Test {
protected:
    TrayCommandsTest() : bridge_(app_, table_, std::string(kKey)), events_(app_) {
        // local_page() is built from the window module's own origin, which this predicate tests
        // for, so the calls of answer() count as coming from a local page.
        app_.ctx.is_local_page = [](std::string_view url) { return window::is_local_origin(url); };
        // The commands work on the fixture's own event hub and resource table, which is why a
        // resource put in through add() can be named by its id in a call.
        add_core_commands(bridge_, events_, resources_);
        // The shell's own icon, as its tray build makes it.
        TrayOptions shell;
        // Made straight through the application and not by a page's call, so no resource of the
        // page stands for it. The refusals for this identifier depend on that.
        shell.id = "velquinor";
        shell.tooltip = "Velquinor";
        // EXPECT, since googletest's fatal ASSERT macros can't be used in a constructor.
        EXPECT_TRUE(app_.create_tray(std::move(shell)));
    }

    // {"ok": value} or {"error": text} for a call of the page's current document.
    nlohmann::json answer(std::string_view command, nlohmann::json args = nlohmann::json::object()) {
        // document_ is read anew for each call, so a test that assigns it makes its next call come
        // from another document in the same window.
        const nlohmann::json call = {{"id", 7},
                                     {"key", kKey},
                                     {"cmd", "plugin:tray|" + std::string(command)},
                                     {"args", std::move(args)},
                                     {"document", document_}};
        // A reply has a boolean "ok" and a "value" that is either the result or the failure text.
        // {"ok": false, "value": "resource 999 not found"} comes out as {"error": "resource 999
        // not found"}, so one comparison checks outcome and content.
        const auto reply = nlohmann::json::parse(
            bridge_.handle(testing::page_call(call, local_page()).message(), "main", "main"));
        return reply.at("ok").get<bool>() ? nlohmann::json{{"ok", reply.at("value")}}
                                          : nlohmann::json{{"error", reply.at("value")}};
    }

    // A new tray of the page; its resource id.
    std::uint32_t made(nlohmann::json args) {
        const auto got = answer("new", std::move(args));
        EXPECT_TRUE(got.contains("ok")) << got.dump();
        // After a refused call the failure is already recorded; 0 is returned so that the absent
        // "ok" entry isn't read.
        return got.contains("ok") ? got["ok"]["rid"].get<std::uint32_t>() : 0;
    }

    // Resources of the page made by the other facilities.
    std::uint32_t add(std::shared_ptr<Resource> resource) {
        // The owner has the same window, web view and document as the calls of answer(), so those
        // calls can find the resource. It stays with the document that was current when it was
        // added.
        const nlohmann::json none;
        const CommandCall owner{"new", none, "main", "main", document_};
        return resources_.add(owner, std::move(resource)).value();
    }

    // Dereferences the lookup unchecked, so it may be used only while the shell's icon exists; a
    // test that removes the icon must look through app_ instead.
    velquinor::testing::FakeTray& shell_tray() { return *app_.fake_tray("velquinor"); }

    // Declared ahead of bridge_ and events_, whose constructors are given app_, and the bridge
    // table_ as well. Members are built in this order and destroyed in reverse, so moving these
    // two down would hand over objects not yet built.
    velquinor::testing::FakeApp app_;
    // The default permissions, with nothing opened up for the tests: a tray command has to be
    // among those a local page in "main" may call, or its answer would be the permission refusal.
    const permissions::PermissionTable table_ = permissions::default_table();
    PageBridge bridge_;
    EventHub events_;
    ResourceTable resources_;
    std::string document_ = "doc-1";
};

// Compares whole failure texts, then checks that the refused calls left the application's icons as
// they were.
TEST_F(TrayCommandsTest, BadArgumentsAnswerTheirFailureText) {
    // One resource of each kind, so that an id which exists can be passed where another kind is
    // expected: the tray as an icon, the image as a menu or a tray, the menu as an icon.
    const auto image =
        add(std::make_shared<ImageResource>(Image{.width = 1, .height = 1, .rgba = {1, 2, 3, 4}}));
    const auto menu = add(std::make_shared<FakeMenu>());
    const auto tray = made({{"id", "yerel"}});
    const std::string rid_text = std::to_string(tray), image_text = std::to_string(image);
    const std::string id_rule =
        "invalid argument `id`: expected 1 to 64 printable ASCII characters without blanks";
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string error;
    };
    // The length cases sit one past their limits: 65 characters for an identifier of 64, 1025
    // bytes for a tooltip of 1024, 257 for a title of 256. The title with a NUL is built with an
    // explicit length of 3, since from the bare literal the string would end after "a". Empty
    // braces as arguments give a JSON null, not an empty object.
    const std::vector<Case> cases = {
        {"new", {{"id", 5}}, "invalid argument `id`: expected a string"},
        {"new", {{"id", ""}}, id_rule},
        {"new", {{"id", "iki kelime"}}, id_rule},
        {"new", {{"id", std::string(65, 'a')}}, id_rule},
        {"new", {{"id", "velquinor"}}, "a tray with identifier `velquinor` already exists"},
        {"new", {{"id", "yerel"}}, "a tray with identifier `yerel` already exists"},
        {"new", {{"tooltip", 5}}, "invalid argument `tooltip`: expected a string"},
        {"new",
         {{"tooltip", std::string(1025, 'x')}},
         "invalid argument `tooltip`: expected at most 1024 bytes of text without NUL"},
        {"new",
         {{"title", std::string(257, 'x')}},
         "invalid argument `title`: expected at most 256 bytes of text without NUL"},
        {"new",
         {{"title", std::string("a\0b", 3)}},
         "invalid argument `title`: expected at most 256 bytes of text without NUL"},
        {"new", {{"visible", "evet"}}, "invalid argument `visible`: expected true or false"},
        {"new",
         {{"showMenuOnLeftClick", 1}},
         "invalid argument `showMenuOnLeftClick`: expected true or false"},
        {"new", {{"icon", -1}}, "invalid argument `icon`: expected a non-negative whole number"},
        {"new", {{"icon", 999}}, "resource 999 not found"},
        {"new", {{"icon", tray}}, "resource " + rid_text + " is a tray, not an image"},
        {"new", {{"menu", image}}, "resource " + image_text + " is an image, not a menu"},
        {"new", {{"tempDirPath", "tmp"}}, "invalid argument `tempDirPath`: expected an absolute path"},
        {"new", {{"iconAsTemplate", "no"}}, "invalid argument `iconAsTemplate`: expected true or false"},
        {"new", nlohmann::json::array({1, 2}), "invalid argument `args`: expected an object"},
        {"get_by_id", {}, "invalid argument `id`: expected a string"},
        {"remove_by_id", {{"id", "velquinor"}}, "tray `velquinor` was not made by this page"},
        {"remove_by_id", {{"id", "yok"}}, "tray `yok` not found"},
        {"set_tooltip", {{"tooltip", "x"}}, "invalid argument `rid`: expected a non-negative whole number"},
        {"set_tooltip", {{"rid", 999}, {"tooltip", "x"}}, "resource 999 not found"},
        {"set_title",
         {{"rid", image}, {"title", "x"}},
         "resource " + image_text + " is an image, not a tray"},
        {"set_tooltip",
         {{"rid", tray}, {"tooltip", std::string(1025, 'x')}},
         "invalid argument `tooltip`: expected at most 1024 bytes of text without NUL"},
        {"set_visible", {{"rid", tray}}, "invalid argument `visible`: expected true or false"},
        {"set_visible",
         {{"rid", tray}, {"visible", 1}},
         "invalid argument `visible`: expected true or false"},
        {"set_show_menu_on_left_click", {{"rid", tray}}, "invalid argument `onLeft`: expected true or false"},
        {"set_icon_as_template",
         {{"rid", tray}, {"asTemplate", "x"}},
         "invalid argument `asTemplate`: expected true or false"},
        {"set_temp_dir_path",
         {{"rid", tray}, {"path", "tmp"}},
         "invalid argument `path`: expected an absolute path"},
        {"set_icon",
         {{"rid", tray}, {"icon", menu}},
         "resource " + std::to_string(menu) + " is a menu, not an image"},
        {"set_menu", {{"rid", tray}, {"menu", image}}, "resource " + image_text + " is an image, not a menu"},
        {"set_menu",
         {{"rid", tray}, {"menu", "x"}},
         "invalid argument `menu`: expected a non-negative whole number"},
    };
    // The cases share one page and one application. A call that wrongly succeeded could change the
    // answers of later cases, so the first failure reported is the one to look at.
    for (const Case& c : cases)
        EXPECT_EQ(answer(c.command, c.args), (nlohmann::json{{"error", c.error}}))
            << c.command << " " << c.args;
    // None of them made, changed or removed an icon.
    EXPECT_EQ(app_.trays.size(), 2u);
    // Zero here means that the refused setters stopped before reaching the icon, although its id
    // was valid in many of the cases.
    EXPECT_EQ(app_.fake_tray("yerel")->changes, 0);
    EXPECT_EQ(shell_tray().changes, 0);
    EXPECT_FALSE(shell_tray().removed);
}

// Before the shell's own icon is made, its identifier is set aside: a page
// gets the same refusals as once it is there, and its own icons other names.
TEST_F(TrayCommandsTest, TheShellsTrayIdentifierIsRefusedBeforeItsIconIsMade) {
    // The fixture has already made the shell's icon, so it is taken away first to get the state
    // before its creation; only the reservation then guards the name.
    ASSERT_TRUE(app_.remove_tray("velquinor"));
    app_.reserve_tray_id("velquinor");
    EXPECT_EQ(answer("new", {{"id", "velquinor"}}),
              (nlohmann::json{{"error", "a tray with identifier `velquinor` already exists"}}));
    // The reserved name gets the refusal for an icon of someone else, not the "not found" that an
    // unknown name such as "yok" gets.
    EXPECT_EQ(answer("remove_by_id", {{"id", "velquinor"}}),
              (nlohmann::json{{"error", "tray `velquinor` was not made by this page"}}));
    // Looking up an identifier that isn't the page's own is no error: the answer is a null value.
    EXPECT_EQ(answer("get_by_id", {{"id", "velquinor"}}), (nlohmann::json{{"ok", nullptr}}));
    const auto got = answer("new");
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    // Without an "id" argument the name is generated, and it must not fall on the reserved one.
    EXPECT_NE(got["ok"]["id"], "velquinor");
    // Just the page's new icon is counted, as the reservation itself puts no icon in the registry.
    EXPECT_EQ(app_.trays.size(), 1u);
}

// Follows one page tray from creation through its setters, a live menu and removal to the reuse of
// its name. The steps build on each other, so their order matters.
TEST_F(TrayCommandsTest, APageTrayIsASecondIconThatThePageChangesAndRemoves) {
    const Image red{.width = 1, .height = 1, .rgba = {255, 0, 0, 255}};
    const auto image = add(std::make_shared<ImageResource>(red));
    // Kept as a FakeMenu pointer beside the resource table's share, so the test can change the
    // menu later and count its watches.
    auto menu = std::make_shared<FakeMenu>();
    menu->menu = menu_of({"bir"});
    const auto menu_rid = add(menu);

    const auto got = answer("new", {{"id", "yerel"},
                                    {"tooltip", "Yerel"},
                                    {"title", "Başlık"},
                                    {"icon", image},
                                    {"menu", menu_rid},
                                    {"showMenuOnLeftClick", false}});
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_EQ(got["ok"]["id"], "yerel");
    const auto rid = got["ok"]["rid"].get<std::uint32_t>();
    // A plain pointer into the application's registry, usable only until remove_by_id below; after
    // that the test looks the name up again.
    auto* tray = app_.fake_tray("yerel");
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->shown.tooltip, "Yerel");
    EXPECT_EQ(tray->shown.title, "Başlık");
    EXPECT_EQ(tray->shown.icon->rgba, red.rgba);
    EXPECT_FALSE(tray->shown.menu_on_left_click);
    ASSERT_TRUE(tray->shown.menu);
    EXPECT_EQ(tray->shown.menu->items.at(0).id, "bir");

    // The lookup answers the bare resource id, where "new" answers an object with "rid" and "id".
    EXPECT_EQ(answer("get_by_id", {{"id", "yerel"}}), (nlohmann::json{{"ok", rid}}));
    EXPECT_EQ(answer("get_by_id", {{"id", "velquinor"}}), (nlohmann::json{{"ok", nullptr}}));

    // The setters, and the two that are accepted and change nothing here.
    const nlohmann::json ok = {{"ok", nullptr}};
    EXPECT_EQ(answer("set_tooltip", {{"rid", rid}, {"tooltip", "Yeni"}}), ok);
    // Leaving out "title" clears it, as the empty title checked below shows.
    EXPECT_EQ(answer("set_title", {{"rid", rid}}), ok);
    EXPECT_EQ(answer("set_visible", {{"rid", rid}, {"visible", false}}), ok);
    EXPECT_EQ(answer("set_show_menu_on_left_click", {{"rid", rid}, {"onLeft", true}}), ok);
    // A null icon takes the image away; it isn't treated as a bad resource id.
    EXPECT_EQ(answer("set_icon", {{"rid", rid}, {"icon", nullptr}}), ok);
    EXPECT_EQ(answer("set_icon_as_template", {{"rid", rid}, {"asTemplate", true}}), ok);
    EXPECT_EQ(answer("set_temp_dir_path", {{"rid", rid}, {"path", "/tmp/simge"}}), ok);
    EXPECT_EQ(tray->shown.tooltip, "Yeni");
    EXPECT_EQ(tray->shown.title, "");
    EXPECT_FALSE(tray->shown.visible);
    EXPECT_TRUE(tray->shown.menu_on_left_click);
    EXPECT_FALSE(tray->shown.icon);
    // Five for the tooltip, title, visibility, left click and icon calls; the template and
    // temporary directory calls add nothing.
    EXPECT_EQ(tray->changes, 5);

    // The menu shown follows the page's menu until another (or none) is set.
    menu->change(menu_of({"bir", "iki"}));
    // No call was made in between: the second item arrives because the tray watches the menu and
    // takes it over again on a change.
    EXPECT_EQ(tray->shown.menu->items.size(), 2u);
    EXPECT_EQ(answer("set_menu", {{"rid", rid}, {"menu", nullptr}}), ok);
    EXPECT_FALSE(tray->shown.menu);
    // The tray must let go of its watch token as well as of the shown menu, or a later change
    // would bring the menu back.
    EXPECT_EQ(menu->watching(), 0u);
    menu->change(menu_of({"üç"}));
    EXPECT_FALSE(tray->shown.menu);

    // Removed by its identifier; the shell's icon was never touched.
    EXPECT_EQ(answer("remove_by_id", {{"id", "yerel"}}), ok);
    EXPECT_EQ(app_.tray("yerel"), nullptr);
    EXPECT_EQ(answer("get_by_id", {{"id", "yerel"}}), ok);
    // Removal by name also closes the page's resource, so the old id no longer leads to a tray.
    EXPECT_EQ(answer("set_tooltip", {{"rid", rid}, {"tooltip", "x"}}),
              (nlohmann::json{{"error", "resource " + std::to_string(rid) + " not found"}}));
    EXPECT_EQ(shell_tray().changes, 0);
    EXPECT_FALSE(shell_tray().removed);
    EXPECT_EQ(shell_tray().shown.tooltip, "Velquinor");

    // The identifier is free again.
    EXPECT_TRUE(answer("new", {{"id", "yerel"}}).contains("ok"));
}

// Covers two ways of losing an icon without a tray command that removes it: its resource is
// closed, or the window goes on to another document.
TEST_F(TrayCommandsTest, ClosingTheResourceOrLeavingTheDocumentTakesTheIconAway) {
    // The braces pass a JSON null as arguments, which "new" accepts like an object without
    // entries; each tray gets a generated name.
    const auto first = made({});
    const auto second = made({});
    ASSERT_EQ(app_.trays.size(), 3u);  // generated identifiers differ

    // The closing caller must be described as the page that owns the tray, with the same labels
    // and document as in answer().
    const nlohmann::json none;
    const CommandCall page{"close", none, "main", "main", document_};
    ASSERT_TRUE(resources_.close(page, first));
    // Three icons less the closed one: the shell's and the second tray remain.
    EXPECT_EQ(app_.trays.size(), 2u);
    EXPECT_EQ(answer("set_visible", {{"rid", first}, {"visible", true}}),
              (nlohmann::json{{"error", "resource " + std::to_string(first) + " not found"}}));

    // The next document's first call releases what the earlier one made.
    document_ = "doc-2";
    // The command itself changes nothing; arriving from "doc-2" is what releases the second tray,
    // and only the shell's icon is left.
    EXPECT_EQ(answer("get_by_id", {{"id", "velquinor"}}), (nlohmann::json{{"ok", nullptr}}));
    EXPECT_EQ(app_.trays.size(), 1u);
    EXPECT_NE(app_.tray("velquinor"), nullptr);
    (void)second;
}

TEST_F(TrayCommandsTest, AWindowMayShowAtMostSixteenTrays) {
    for (std::size_t i = 0; i < tray_limits::kMaxPerWindow; ++i) made({});
    // The seventeenth call is refused. The text spells out 16 while the loop uses the constant, so
    // a new limit needs a change here too.
    EXPECT_EQ(answer("new", {}), (nlohmann::json{{"error", "too many tray icons: a window may show 16"}}));
    // The extra one is the shell's icon, which doesn't count towards the window's limit.
    EXPECT_EQ(app_.trays.size(), tray_limits::kMaxPerWindow + 1);
}

// Runs the tray's own callbacks by hand, then unpacks the scripts that the bridge sends to the
// page.
TEST_F(TrayCommandsTest, ClicksAndMenuChoicesReachThePageThatMadeTheIcon) {
    const auto rid = made({{"id", "yerel"}});
    (void)rid;
    // The page listens for both events (handlers 11 and 12).
    for (auto [event, handler] :
         {std::pair{"velquinor://tray-event", 11}, std::pair{"velquinor://menu-event", 12}}) {
        // Built by hand because answer() puts the tray facility's prefix before each command.
        const nlohmann::json call = {{"id", 7},
                                     {"key", kKey},
                                     {"cmd", "plugin:event|listen"},
                                     {"args", {{"event", event}, {"handler", handler}}},
                                     {"document", document_}};
        (void)bridge_.handle(testing::page_call(call, local_page()).message(), "main", "main");
    }
    auto* tray = app_.fake_tray("yerel");
    auto& scripts = app_.win().bridge_scripts;
    // Drops whatever the listen calls left behind, so that the two scripts counted below come from
    // the two events.
    scripts.clear();
    tray->shown.on_tray_event(*tray, TrayEvent{.kind = TrayEvent::Kind::Click,
                                               .button = MouseButton::Right,
                                               .state = ButtonState::Released,
                                               .tray_id = "yerel",
                                               .pointer = {10, 20},
                                               .icon = {{1, 2}, 24, 24}});
    tray->shown.on_menu_event(app_, MenuEvent{"bir"});
    // ASSERT, because both entries are indexed further down.
    ASSERT_EQ(scripts.size(), 2u);
    // What the page's handler is given: {event, id, payload}.
    auto delivered = [](const std::string& script) {
        // The 8 is the length of "detail: ", so start is the first character after it. The end is
        // searched from the back, so the same characters inside the data don't cut it short. What
        // lies between is a JSON string whose content is JSON again, hence the two parses.
        const auto start = script.find("detail: ") + 8;
        const auto text = nlohmann::json::parse(script.substr(start, script.rfind("}));") - start));
        return nlohmann::json::parse(text.get<std::string>()).at("payload");
    };
    // Shows the translation for the page: Released becomes "Up", the pointer {10, 20} becomes
    // "position", and the icon's {{1, 2}, 24, 24} is split into a position and a size.
    const nlohmann::json click = {
        {"id", "yerel"},
        {"type", "Click"},
        {"button", "Right"},
        {"buttonState", "Up"},
        {"position", {{"x", 10.0}, {"y", 20.0}}},
        {"rect", {{"position", {{"x", 1.0}, {"y", 2.0}}}, {"size", {{"width", 24.0}, {"height", 24.0}}}}}};
    EXPECT_EQ(delivered(scripts[0]).at("event"), "velquinor://tray-event");
    EXPECT_EQ(delivered(scripts[0]).at("payload"), click);
    EXPECT_EQ(delivered(scripts[1]).at("event"), "velquinor://menu-event");
    // A menu choice carries the chosen item's id alone, without the identifier of the tray it came
    // from.
    EXPECT_EQ(delivered(scripts[1]).at("payload"), (nlohmann::json{{"id", "bir"}}));
}

}  // namespace
}  // namespace velquinor::platform
