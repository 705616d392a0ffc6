// The image and menu facilities as a local page calls them through the bridge:
// what each command answers, how it checks its arguments, the limits, and how
// menus tell the places that show them of their changes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pages/bridge.hpp"
#include "pages/core_commands.hpp"
#include "pages/events.hpp"
#include "pages/menu_resources.hpp"
#include "pages/resources.hpp"
#include "permissions/table.hpp"
#include "support/fake_app.hpp"
#include "support/page_call.hpp"
#include "window/navigation_policy.hpp"

namespace velquinor::platform {
namespace {

// The address of a page of the shell's own.
std::string local_page() { return std::string(velquinor::window::kLocalOrigin) + "/"; }

using nlohmann::json;

// One constant serves both ends: the constructor gives it to the bridge and call() puts it in each
// message, so the two always match.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

// Every test gets a new fixture, so resource ids, byte totals and the fake window start over each
// time. Tests talk to the bridge through call() and its helpers, and use resources_ or app_
// directly where an answer to the page cannot show the effect.
class PageResourcesTest : public ::testing::Test {
protected:
    // The bridge and the event hub are built on app_ and table_, which are therefore declared
    // above them. The commands are added in the body, when resources_, the last member, exists
    // too.
    PageResourcesTest() : bridge_(app_, table_, std::string(kKey)), events_(app_) {
        // The fake application judges page addresses by the same origin test that local_page() is
        // written to pass.
        app_.ctx.is_local_page = [](std::string_view url) { return window::is_local_origin(url); };
        add_core_commands(bridge_, events_, resources_);
    }

    // {"ok": value} or {"error": text}, as the page sees the answer.
    json call(std::string_view cmd, json args = json::object(), std::string_view document = "doc") {
        // The id is fixed because nothing here matches replies to calls. The document name is a
        // parameter so that a test can speak as a later page in the same window.
        const json c = {
            {"id", 7}, {"key", kKey}, {"cmd", cmd}, {"args", std::move(args)}, {"document", document}};
        // The two "main" labels and the default document "doc" are repeated in the CommandCall
        // owners that some tests build by hand. They must agree, or those tests would look for
        // resources under another owner.
        const std::string reply =
            bridge_.handle(testing::page_call(c, local_page()).message(), "main", "main");
        // No reply at all becomes a JSON null, which has neither "ok" nor "error" and so equals no
        // expected answer and fails every contains() check.
        if (reply.empty()) return nullptr;
        const auto parsed = json::parse(reply);
        return parsed.at("ok").get<bool>() ? json{{"ok", parsed.at("value")}}
                                           : json{{"error", parsed.at("value")}};
    }
    // The value of a call that must succeed.
    json ok(std::string_view cmd, json args = json::object()) {
        // EXPECT is used because ASSERT cannot return from a function that yields a value. After a
        // failure the test goes on with null, so later failures may only be consequences of the
        // first one.
        const json got = call(cmd, args);
        EXPECT_TRUE(got.contains("ok")) << cmd << " " << args.dump() << " → " << got.dump();
        return got.contains("ok") ? got["ok"] : json();
    }
    // Has the same shape as a refusal from call(), so the two compare directly, text included.
    static json error(std::string text) { return {{"error", std::move(text)}}; }

    // Every byte is 7, since callers need only the dimensions to be right. The page's form of the
    // pixels is a plain array of numbers: a 300x300 image sends 360000 of them.
    json image(std::uint32_t w, std::uint32_t h) {
        return ok("plugin:image|new",
                  {{"width", w}, {"height", h}, {"rgba", std::vector<int>(std::size_t{w} * h * 4, 7)}});
    }
    // Menus and all kinds of entries come from this one command, told apart by `kind`. The value
    // returned is the new resource id.
    json node(json args) { return ok("plugin:menu|new", std::move(args)); }
    // Gives the identifiers in menu order. An entry made without an `id` is listed under its
    // resource id written as text, which is why tests compare those with dump().
    std::vector<std::string> ids(const json& menu) {
        std::vector<std::string> out;
        for (const auto& item : ok("plugin:menu|items", {{"rid", menu}})) out.push_back(item["id"]);
        return out;
    }

    // Declaration order is construction order: app_ and table_ come before the members built from
    // them. Destruction runs the other way, so app_ goes last.
    velquinor::testing::FakeApp app_;
    const permissions::PermissionTable table_ = permissions::default_table();
    PageBridge bridge_;
    EventHub events_;
    // The commands and the tests share this table, so a test can count what is kept, or fetch a
    // menu by the id the page was given.
    ResourceTable resources_;
};

// Two pixels in one row take 2 * 1 * 4 = 8 bytes. The width and height differ and so do all the
// bytes, so a swap or a reordering would show.
TEST_F(PageResourcesTest, ImagesAreMadeFromRgbaAndAnswerTheirBytesAndSize) {
    const json rgba = {1, 2, 3, 4, 5, 6, 7, 8};
    const json rid = ok("plugin:image|new", {{"width", 2}, {"height", 1}, {"rgba", rgba}});
    EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}), (json{{"ok", {{"width", 2}, {"height", 1}}}}));
    EXPECT_EQ(call("plugin:image|rgba", {{"rid", rid}}), (json{{"ok", rgba}}));
    EXPECT_EQ(call("plugin:resources|close", {{"rid", rid}}), (json{{"ok", nullptr}}));
    // A closed id is refused by name rather than answered with null, so a page can tell a released
    // image from an empty answer.
    EXPECT_EQ(call("plugin:image|size", {{"rid", rid}}), error("resource " + rid.dump() + " not found"));
}

// Each row is one call that must be refused with exactly this text, so the wording is part of what
// is tested.
TEST_F(PageResourcesTest, ImageArgumentsAreChecked) {
    // Serves as a resource of the wrong type for the `rgba` case, and is the single resource that
    // may remain at the end.
    const json menu = node({{"kind", "menu"}});
    const std::string side = "invalid argument `width`: expected a whole number from 1 to 8192";
    const std::string bytes = "invalid argument `rgba`: expected an array of numbers 0 to 255";
    // `cmd` is the part after "plugin:image|", which the loop puts in front.
    struct Case {
        std::string cmd;
        json args;
        json expected;
    };
    // The rows also fix the order of the checks. 9000x1 fails on the side limit. 5000x5000 passes
    // it, but its 25000000 pixels exceed 16777216, and that is reported although `rgba` is empty
    // as well. Only then is the length compared: 2x2 pixels need 16 bytes and 4 were given.
    const std::vector<Case> cases = {
        {"new", {{"height", 1}, {"rgba", {1, 2, 3, 4}}}, error(side)},
        {"new", {{"width", "1"}, {"height", 1}, {"rgba", {1, 2, 3, 4}}}, error(side)},
        {"new", {{"width", -1}, {"height", 1}, {"rgba", {1, 2, 3, 4}}}, error(side)},
        {"new", {{"width", 0}, {"height", 1}, {"rgba", json::array()}}, error(side)},
        {"new", {{"width", 1.5}, {"height", 1}, {"rgba", {1, 2, 3, 4}}}, error(side)},
        {"new",
         {{"width", 1}, {"height", -3}, {"rgba", {1, 2, 3, 4}}},
         error("invalid argument `height`: expected a whole number from 1 to 8192")},
        {"new", {{"width", 1}, {"height", 1}}, error(bytes)},
        {"new", {{"width", 1}, {"height", 1}, {"rgba", "AQIDBA=="}}, error(bytes)},
        {"new", {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, 256}}}, error(bytes)},
        {"new", {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, -1}}}, error(bytes)},
        {"new", {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, "4"}}}, error(bytes)},
        {"new",
         {{"width", 2}, {"height", 2}, {"rgba", {1, 2, 3, 4}}},
         error("invalid argument `rgba`: 4 bytes for 2x2 pixels, which take 16")},
        // 100 MB of pixels: refused on the size alone, before any byte is looked at.
        {"new",
         {{"width", 5000}, {"height", 5000}, {"rgba", json::array()}},
         error("image too large: 5000x5000 pixels (at most 16777216 in all)")},
        {"new", {{"width", 9000}, {"height", 1}, {"rgba", json::array()}}, error(side)},
        {"from_bytes", {{"bytes", {0x47, 0x49, 0x46, 0x38, 0x39, 0x61}}}, error("not a PNG or ICO image")},
        {"from_bytes", {{"bytes", json::array()}}, error("not a PNG or ICO image")},
        {"from_bytes",
         {{"bytes", 3}},
         error("invalid argument `bytes`: expected an array of numbers 0 to 255")},
        // The fake application has no image loader: a PNG gets as far as it.
        {"from_bytes",
         {{"bytes", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}}},
         error("this application cannot decode images")},
        {"from_path", json::object(), error("invalid argument `path`: expected a string")},
    // The system's own words for a missing file; no devices on Windows.
#ifndef _WIN32
        {"from_path",
         {{"path", "/nonexistent/icon.png"}},
         error("cannot open /nonexistent/icon.png: No such file or directory")},
        {"from_path", {{"path", "/dev/zero"}}, error("/dev/zero is not a regular file")},
#endif
        {"from_path", {{"path", "/"}}, error("/ is not a regular file")},
        {"from_path", {{"path", VELQUINOR_TESTDATA_DIR "/images/dot.gif"}}, error("not a PNG or ICO image")},
        {"size", {{"rid", 999}}, error("resource 999 not found")},
        {"size", {{"rid", -1}}, error("invalid argument `rid`: expected a non-negative whole number")},
        {"rgba", json::object(), error("invalid argument `rid`: expected a non-negative whole number")},
        {"rgba", {{"rid", menu}}, error("resource " + menu.dump() + " is a menu, not an image")},
    };
    // The arguments are cut to 200 characters in the failure message to keep it readable.
    for (const Case& c : cases)
        EXPECT_EQ(call("plugin:image|" + c.cmd, c.args), c.expected)
            << c.cmd << " " << c.args.dump().substr(0, 200);
    EXPECT_EQ(resources_.size(), 1u);  // the menu: no failed call kept anything
}

// Two separate limits: the total a window may hold, and the size of a single image that may be
// sent back as an array.
TEST_F(PageResourcesTest, AWindowsImagesAreBoundedInBytesAndLargeOnesAreNotHandedBack) {
    // 4096x4096 RGBA images, 64 MiB each, as a decoder would give them.
    const json none;
    // Names the same window and document as call(), so images put straight into the table can be
    // reached by id through the bridge.
    const CommandCall owner{"new", none, "main", "main", "doc"};
    // Each image takes 4096 * 4096 * 4 = 67108864 bytes, and four of them make exactly 268435456.
    // The fourth must still be accepted, so the limit itself is allowed. Adding them directly
    // avoids writing all those bytes as JSON numbers.
    for (int i = 0; i < 4; ++i) {
        Image big{4096, 4096, std::vector<std::uint8_t>(std::size_t{4096} * 4096 * 4)};
        ASSERT_TRUE(resources_.add(owner, std::make_shared<ImageResource>(std::move(big))));
    }
    // With the window exactly full, even the 4 bytes of a single pixel are too many.
    EXPECT_EQ(call("plugin:image|new", {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, 4}}}),
              error("too many image bytes: a window may hold 268435456 bytes of images"));
    // In a new table the first resource has id 1. Only the bytes are withheld: asking for the size
    // of the same image still works.
    EXPECT_EQ(call("plugin:image|rgba", {{"rid", 1}}),
              error("image too large to hand back: 67108864 bytes (at most 4194304)"));
    EXPECT_TRUE(call("plugin:image|size", {{"rid", 1}}).contains("ok"));
    // Closing one image gives back its 64 MiB, so the one-pixel image refused above now fits.
    ASSERT_TRUE(call("plugin:resources|close", {{"rid", 1}}).contains("ok"));
    EXPECT_TRUE(
        call("plugin:image|new", {{"width", 1}, {"height", 1}, {"rgba", {1, 2, 3, 4}}}).contains("ok"));
}

// Follows one menu through its life: built, reordered, queried, changed, trimmed, and finally read
// as the window would show it.
TEST_F(PageResourcesTest, MenusAreBuiltChangedAndAskedAbout) {
    // The accelerator is given in its portable spelling and is read back below as "Ctrl+O", since
    // it is stored in normalized form.
    const json open = node({{"kind", "text"}, {"id", "ac"}, {"text", "Aç"}, {"accelerator", "CmdOrCtrl+O"}});
    const json sound = node({{"kind", "check"}, {"id", "ses"}, {"text", "Ses"}, {"checked", true}});
    // Made without an identifier, so it goes by its resource id.
    const json line = node({{"kind", "separator"}});
    const json icon = image(16, 16);
    const json help = node({{"kind", "icon"}, {"id", "yardim"}, {"text", "Yardım"}, {"icon", icon}});
    const json more = node({{"kind", "submenu"}, {"id", "daha"}, {"text", "Daha"}, {"items", {help}}});
    // The order develops as follows: it starts as ac, daha; append gives ac, daha, line; inserting
    // at position 1 gives ac, ses, daha, line; prepend puts quit in front of them all.
    const json menu = node({{"kind", "menu"}, {"items", {open, more}}});

    ok("plugin:menu|append", {{"rid", menu}, {"items", {line}}});
    ok("plugin:menu|insert", {{"rid", menu}, {"items", {sound}}, {"position", 1}});
    const json quit = node({{"kind", "text"}, {"text", "Çık"}, {"enabled", false}});
    ok("plugin:menu|prepend", {{"rid", menu}, {"items", {quit}}});
    EXPECT_EQ(ids(menu), (std::vector<std::string>{quit.dump(), "ac", "ses", "daha", line.dump()}));

    const json items = ok("plugin:menu|items", {{"rid", menu}});
    // The whole object is compared, so extra keys would fail too. A text entry without an
    // accelerator still reports the key as null, and it has no `checked` key.
    EXPECT_EQ(items[0], (json{{"rid", quit},
                              {"kind", "text"},
                              {"id", quit.dump()},
                              {"text", "Çık"},
                              {"enabled", false},
                              {"accelerator", nullptr}}));
    EXPECT_EQ(items[1]["accelerator"], "Ctrl+O");
    EXPECT_EQ(items[2]["checked"], true);
    // A separator reports just these three keys, with no text or enabled state.
    EXPECT_EQ(items[4], (json{{"rid", line}, {"kind", "separator"}, {"id", line.dump()}}));

    // Found through the submenu, by identifier.
    EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu}, {"id", "yardim"}})["rid"], help);
    // An identifier that is not found is an ordinary answer, null, and not an error.
    EXPECT_EQ(ok("plugin:menu|get", {{"rid", menu}, {"id", "yok"}}), json());

    // Entries are changed through their own ids, without naming the menu. The snapshot taken
    // further down shows that the menu holds the same entries and not copies made when they were
    // added.
    ok("plugin:menu|set_text", {{"rid", open}, {"text", "Dosya aç"}});
    ok("plugin:menu|set_enabled", {{"rid", open}, {"enabled", false}});
    ok("plugin:menu|set_checked", {{"rid", sound}, {"checked", false}});
    // Null takes the accelerator away.
    ok("plugin:menu|set_accelerator", {{"rid", open}, {"accelerator", nullptr}});
    EXPECT_EQ(ok("plugin:menu|text", {{"rid", open}}), "Dosya aç");
    EXPECT_EQ(ok("plugin:menu|is_enabled", {{"rid", open}}), false);
    EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", sound}}), false);

    // Taken out by place and by itself; past the end there is nothing.
    EXPECT_EQ(ok("plugin:menu|remove_at", {{"rid", menu}, {"position", 0}})["rid"], quit);
    ok("plugin:menu|remove", {{"rid", menu}, {"item", line}});
    // Removing past the end answers null, while inserting past the end is an error, as the next
    // test shows.
    EXPECT_EQ(ok("plugin:menu|remove_at", {{"rid", menu}, {"position", 9}}), json());
    EXPECT_EQ(ids(menu), (std::vector<std::string>{"ac", "ses", "daha"}));

    // The menu as it is shown.
    const json none;
    const CommandCall owner{"", none, "main", "main", "doc"};
    // The lookup needs the right owner as well as the id. The snapshot is the plain Menu value
    // that windows are given, with submenus and icon pixels filled in.
    const Menu shown = (*resources_.get_as<MenuSource>(owner, menu.get<std::uint32_t>(), "menu"))->snapshot();
    ASSERT_EQ(shown.items.size(), 3u);
    EXPECT_EQ(shown.items[0].label, "Dosya aç");
    EXPECT_FALSE(shown.items[0].enabled);
    EXPECT_EQ(shown.items[1].kind, MenuItem::Kind::Check);
    EXPECT_EQ(shown.items[2].kind, MenuItem::Kind::Submenu);
    // Stops the test here if the submenu is empty, since the next lines index into it.
    ASSERT_EQ(shown.items[2].items.size(), 1u);
    ASSERT_TRUE(shown.items[2].items[0].icon.has_value());
    EXPECT_EQ(shown.items[2].items[0].icon->width, 16u);

    // An entry whose resource is closed stays in its menu and is handed out anew.
    ok("plugin:resources|close", {{"rid", open}});
    // Closing drops only the id, as the menu itself still holds the entry. Listing the menu gives
    // the entry a new id, and the text set earlier is still there.
    const json again = ok("plugin:menu|items", {{"rid", menu}})[0];
    EXPECT_EQ(again["id"], "ac");
    EXPECT_NE(again["rid"], open);
    EXPECT_EQ(ok("plugin:menu|text", {{"rid", again["rid"]}}), "Dosya aç");
}

// The rows run in order against the same few resources, so a call that wrongly succeeded could
// also upset later rows, such as the one that expects a menu of 0 entries.
TEST_F(PageResourcesTest, MenuArgumentsKindsCyclesAndLimitsAreChecked) {
    const json menu = node({{"kind", "menu"}});
    const json item = node({{"kind", "text"}, {"text", "a"}});
    const json check = node({{"kind", "check"}, {"text", "c"}});
    const json line = node({{"kind", "separator"}});
    const json sub = node({{"kind", "submenu"}, {"text", "s"}});
    // Already holds `sub`, so appending it to `sub` would close a loop of two. Appending `sub` to
    // itself is the direct case.
    const json inner = node({{"kind", "submenu"}, {"text", "i"}, {"items", {sub}}});
    const json picture = image(1, 1);
    // A valid image, but over the 256x256 limit for menu icons, so it can be made and is refused
    // only when used as an icon.
    const json large = image(300, 300);
    const std::string kinds =
        "invalid argument `kind`: expected one of menu, text, check, icon, submenu, separator";
    struct Case {
        std::string cmd;
        json args;
        json expected;
    };
    // Limits are tried one step beyond: 1025 bytes of text against 1024. Kinds are case-sensitive,
    // so "Menu" is refused. A property that the kind does not have is an error rather than being
    // ignored.
    const std::vector<Case> cases = {
        {"new", json::object(), error(kinds)},
        {"new", {{"kind", "Menu"}}, error(kinds)},
        {"new", {{"kind", 1}}, error(kinds)},
        {"new", {{"kind", "text"}, {"text", 5}}, error("invalid argument `text`: expected a string")},
        {"new",
         {{"kind", "text"}, {"enabled", "yes"}},
         error("invalid argument `enabled`: expected true or false")},
        {"new", {{"kind", "text"}, {"checked", true}}, error("a text has no `checked`")},
        {"new", {{"kind", "separator"}, {"text", "x"}}, error("a separator has no `text`")},
        {"new", {{"kind", "menu"}, {"icon", picture}}, error("a menu has no `icon`")},
        {"new",
         {{"kind", "text"}, {"text", std::string(1025, 'a')}},
         error("invalid argument `text`: expected at most 1024 bytes of text without control characters")},
        {"new",
         {{"kind", "text"}, {"text", "a\nb"}},
         error("invalid argument `text`: expected at most 1024 bytes of text without control characters")},
        {"new",
         {{"kind", "text"}, {"id", ""}},
         error("invalid argument `id`: expected 1 to 256 bytes of text without control characters")},
        {"new",
         {{"kind", "text"}, {"accelerator", "Ctrl+Hyper+Q"}},
         error("invalid accelerator `Ctrl+Hyper+Q`: unknown modifier `Hyper`")},
        {"new", {{"kind", "icon"}, {"icon", 9999}}, error("resource 9999 not found")},
        {"new",
         {{"kind", "icon"}, {"icon", menu}},
         error("resource " + menu.dump() + " is a menu, not an image")},
        {"new", {{"kind", "icon"}, {"icon", large}}, error("a menu icon is at most 256x256 pixels")},
        {"new", {{"kind", "menu"}, {"items", {menu}}}, error("a menu cannot be an entry of another menu")},
        {"append",
         {{"rid", menu}},
         error("invalid argument `items`: expected an array of at most 1000 menu entry ids")},
        {"append", {{"rid", menu}, {"items", {9999}}}, error("resource 9999 not found")},
        {"append",
         {{"rid", menu}, {"items", {"1"}}},
         error("invalid argument `items`: expected an array of at most 1000 menu entry ids")},
        {"append",
         {{"rid", menu}, {"items", {picture}}},
         error("resource " + picture.dump() + " is an image, not a menu or menu entry")},
        {"append",
         {{"rid", item}, {"items", {check}}},
         error("resource " + item.dump() + " is a menu item, not a menu or submenu")},
        {"append", {{"rid", sub}, {"items", {sub}}}, error("a submenu cannot hold itself")},
        {"append", {{"rid", sub}, {"items", {inner}}}, error("a submenu cannot hold itself")},
        {"append", {{"rid", menu}, {"items", {menu}}}, error("a menu cannot be an entry of another menu")},
        {"insert",
         {{"rid", menu}, {"items", {item}}, {"position", 5}},
         error("position 5 is past the end of the menu (0 entries)")},
        {"insert",
         {{"rid", menu}, {"items", {item}}},
         error("invalid argument `position`: expected a non-negative whole number")},
        {"remove", {{"rid", menu}, {"item", item}}, error("the entry is not in this menu")},
        {"remove_at",
         {{"rid", menu}, {"position", -1}},
         error("invalid argument `position`: expected a non-negative whole number")},
        {"get", {{"rid", menu}}, error("invalid argument `id`: expected a string")},
        {"text", {{"rid", line}}, error("a separator has no text")},
        {"text", {{"rid", menu}}, error("a menu has no text")},
        {"is_checked", {{"rid", item}}, error("a text cannot be checked")},
        {"set_checked", {{"rid", item}, {"checked", true}}, error("a text cannot be checked")},
        {"set_checked", {{"rid", check}}, error("invalid argument `checked`: expected true or false")},
        {"set_enabled", {{"rid", line}, {"enabled", true}}, error("a separator has no text")},
        {"set_icon", {{"rid", item}, {"icon", picture}}, error("a text has no icon")},
        {"set_accelerator", {{"rid", sub}, {"accelerator", "Ctrl+A"}}, error("a submenu has no accelerator")},
        {"set_accelerator",
         {{"rid", item}, {"accelerator", "Ctrl+Ctrl+A"}},
         error("invalid accelerator `Ctrl+Ctrl+A`: a modifier is given twice")},
        {"set_text", {{"rid", 4242}, {"text", "x"}}, error("resource 4242 not found")},
        {"popup",
         {{"rid", item}},
         error("resource " + item.dump() + " is a menu item, not a menu or submenu")},
        {"set_as_window_menu", json::object(),
         error("invalid argument `rid`: expected a menu's resource id or null")},
        {"set_as_help_menu_for_nsapp", {{"rid", menu}}, error("not supported on this platform")},
        {"set_as_windows_menu_for_nsapp", {{"rid", menu}}, error("not supported on this platform")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call("plugin:menu|" + c.cmd, c.args), c.expected)
            << c.cmd << " " << c.args.dump().substr(0, 200);
    // Refused appends and inserts must leave nothing behind, in the menu or in the submenu.
    EXPECT_EQ(ids(menu), std::vector<std::string>{});
    EXPECT_EQ(ids(sub), std::vector<std::string>{});
}

// Covers the number of entries in one menu and the nesting of submenus, each first at its limit
// and then one beyond.
TEST_F(PageResourcesTest, MenusAreBoundedInEntriesAndDepth) {
    const json menu = node({{"kind", "menu"}});
    json many = json::array();
    // The limit comes from the constant, while the message below spells out 1000, so changing one
    // without the other fails the test.
    for (std::size_t i = 0; i < menu_limits::kMaxEntriesPerMenu; ++i)
        many.push_back(node({{"kind", "separator"}}));
    ok("plugin:menu|append", {{"rid", menu}, {"items", many}});
    // The surplus entry is one the menu already holds, which spares making another. The answer is
    // still about the count.
    EXPECT_EQ(call("plugin:menu|append", {{"rid", menu}, {"items", {many[0]}}}),
              error("too many entries: a menu holds at most 1000"));

    // Eight levels of submenus under a menu, built from the bottom and from the top.
    json below = node({{"kind", "submenu"}, {"text", "0"}});
    // One submenu exists before the loop and seven more are wrapped around it, with level running
    // from 1 to 7, which makes eight.
    for (std::size_t level = 1; level < menu_limits::kMaxDepth; ++level)
        below = node({{"kind", "submenu"}, {"text", std::to_string(level)}, {"items", {below}}});
    // The menu at the top does not count as a level, so eight submenus beneath it are accepted.
    node({{"kind", "menu"}, {"items", {below}}});
    // A ninth submenu around the eight is refused even with no menu above it.
    EXPECT_EQ(call("plugin:menu|new", {{"kind", "submenu"}, {"items", {below}}}),
              error("menus nest too deep: at most 8 levels of submenus"));
    json bottom = below;
    // Follows the first entry of each submenu down to the empty one, asking the bridge for ids on
    // the way as a page would.
    while (true) {
        const json entries = ok("plugin:menu|items", {{"rid", bottom}});
        if (entries.empty()) break;
        bottom = entries[0]["rid"];
    }
    // Seen from `bottom` alone this adds a single level. It can be refused only by counting the
    // levels above it too.
    EXPECT_EQ(call("plugin:menu|append", {{"rid", bottom}, {"items", {node({{"kind", "submenu"}})}}}),
              error("menus nest too deep: at most 8 levels of submenus"));
    // Only submenus count as levels, so an ordinary entry still fits at the lowest one.
    EXPECT_TRUE(
        call("plugin:menu|append", {{"rid", bottom}, {"items", {node({{"kind", "text"}})}}}).contains("ok"));
}

// The window relies on this to redraw: one watch on the top menu has to cover every entry beneath
// it, for as long as the entry is there.
TEST_F(PageResourcesTest, WatchersHearOfChangesInsideTheirMenuHoweverDeep) {
    const json leaf = node({{"kind", "check"}, {"id", "yaprak"}, {"text", "y"}});
    const json sub = node({{"kind", "submenu"}, {"text", "s"}, {"items", {leaf}}});
    const json menu = node({{"kind", "menu"}, {"items", {sub}}});
    const json other = node({{"kind", "menu"}});
    const json none;
    const CommandCall owner{"", none, "main", "main", "doc"};
    auto source = *resources_.get_as<MenuSource>(owner, menu.get<std::uint32_t>(), "menu");
    auto unrelated = *resources_.get_as<MenuSource>(owner, other.get<std::uint32_t>(), "menu");
    int heard = 0, unrelated_heard = 0;
    // The watch lasts as long as the token, so it has to be kept in a variable.
    auto token = source->watch([&] { ++heard; });
    auto other_token = unrelated->watch([&] { ++unrelated_heard; });

    // Four changes at different depths follow: the leaf two levels down, the submenu's text, the
    // submenu's entries, and the menu's own entries. Each must be reported exactly once, hence 4.
    ok("plugin:menu|set_checked", {{"rid", leaf}, {"checked", true}});
    ok("plugin:menu|set_text", {{"rid", sub}, {"text", "t"}});
    ok("plugin:menu|append", {{"rid", sub}, {"items", {node({{"kind", "separator"}})}}});
    ok("plugin:menu|remove_at", {{"rid", menu}, {"position", 0}});
    EXPECT_EQ(heard, 4);
    // Out of the menu, the entry's changes are no longer the menu's.
    ok("plugin:menu|set_checked", {{"rid", leaf}, {"checked", false}});
    EXPECT_EQ(heard, 4);
    EXPECT_EQ(unrelated_heard, 0);
    // Without its token the watcher stays silent: the append that follows does change the menu,
    // yet the count stays at 4.
    token.reset();
    ok("plugin:menu|append", {{"rid", menu}, {"items", {sub}}});
    EXPECT_EQ(heard, 4);
}

// Uses one menu first as a popup and then as the window's bar, with the fake window recording what
// it is shown and the test playing the user's choices.
TEST_F(PageResourcesTest, PopupAndMenuBarReportChoicesAndFollowTheMenu) {
    auto& window = app_.win();
    // The page must be listening before anything is chosen, because the choice reaches it as an
    // event.
    ASSERT_TRUE(
        call("plugin:event|listen", {{"event", "velquinor://menu-event"}, {"handler", 3}}).contains("ok"));
    const json sound = node({{"kind", "check"}, {"id", "ses"}, {"text", "Ses"}});
    const json menu = node({{"kind", "menu"}, {"items", {sound}}});

    EXPECT_EQ(call("plugin:menu|popup", {{"rid", menu}}), (json{{"ok", nullptr}}));
    ASSERT_TRUE(window.popup.has_value());
    ASSERT_EQ(window.popup->items.size(), 1u);
    // Stands for the user picking the entry. The window passes back only the identifier.
    window.popup_chosen("ses");
    ASSERT_EQ(window.bridge_scripts.size(), 1u);
    // The event travels as JSON inside a string of the script, so its quotes are escaped and the
    // raw literal looks for the backslashes too.
    EXPECT_NE(window.bridge_scripts[0].find(R"(\"payload\":{\"id\":\"ses\"})"), std::string::npos)
        << window.bridge_scripts[0];
    // A chosen check entry turns over.
    EXPECT_EQ(ok("plugin:menu|is_checked", {{"rid", sound}}), true);

    EXPECT_EQ(call("plugin:menu|set_as_window_menu", {{"rid", menu}}), (json{{"ok", nullptr}}));
    ASSERT_TRUE(window.menu_bar.has_value());
    // The choice made in the popup is visible in the bar, because both are drawn from the same
    // entry.
    EXPECT_TRUE(window.menu_bar->items[0].checked);
    // Setting the bar may already have been counted, so the test compares with the count from
    // here: one change must cause exactly one update.
    const int shown = window.menu_bar_updates;
    ok("plugin:menu|set_text", {{"rid", sound}, {"text", "Müzik"}});
    EXPECT_EQ(window.menu_bar_updates, shown + 1);
    EXPECT_EQ(window.menu_bar->items[0].label, "Müzik");
    // A choice in the bar is reported to the page just like one in the popup, making a second
    // script.
    window.menu_bar_chosen("ses");
    EXPECT_EQ(window.bridge_scripts.size(), 2u);

    // Closing the menu takes its bar away; so does null.
    ok("plugin:resources|close", {{"rid", menu}});
    EXPECT_FALSE(window.menu_bar.has_value());
    const json bar = node({{"kind", "menu"}});
    // The application's menu appears as the bar of this window, so the checks are the same as for
    // the window's own menu.
    ok("plugin:menu|set_as_app_menu", {{"rid", bar}});
    EXPECT_TRUE(window.menu_bar.has_value());
    ok("plugin:menu|set_as_app_menu", {{"rid", nullptr}});
    EXPECT_FALSE(window.menu_bar.has_value());
    // The entry has its own id and outlives its closed menu. Changing it now must not bring a bar
    // back.
    ok("plugin:menu|set_text", {{"rid", sound}, {"text", "x"}});
    EXPECT_FALSE(window.menu_bar.has_value());
}

// The default bar is an ordinary menu that a page can list. What is special is that choosing its
// entries acts on the window.
TEST_F(PageResourcesTest, TheDefaultMenuBarCarriesOutEditingCommands) {
    const json menu = ok("plugin:menu|create_default");
    const json edit = ok("plugin:menu|items", {{"rid", menu}});
    ASSERT_EQ(edit.size(), 1u);
    EXPECT_EQ(edit[0]["kind"], "submenu");
    EXPECT_EQ(edit[0]["text"], "Düzen");
    const json entries = ok("plugin:menu|items", {{"rid", edit[0]["rid"]}});
    ASSERT_EQ(entries.size(), 7u);
    // The id of the resource is copied from the answer since it is not known beforehand. All the
    // other fields are fixed.
    EXPECT_EQ(entries[4], (json{{"rid", entries[4]["rid"]},
                                {"kind", "text"},
                                {"id", "velquinor:copy"},
                                {"text", "Kopyala"},
                                {"enabled", true},
                                {"accelerator", "Ctrl+C"}}));
    ok("plugin:menu|set_as_window_menu", {{"rid", menu}});
    // The identifier "velquinor:copy" must reach the window as the editing command "copy", without
    // its prefix.
    app_.win().menu_bar_chosen("velquinor:copy");
    EXPECT_EQ(app_.win().editing_commands, std::vector<std::string>{"copy"});
}

// Resources belong to a document. The call made as "next" is all that happens between the two bar
// checks, so it is what releases the old menu, and the bar goes with it.
TEST_F(PageResourcesTest, ANewDocumentReleasesTheMenusOfTheOldOne) {
    const json menu = node({{"kind", "menu"}});
    ok("plugin:menu|set_as_window_menu", {{"rid", menu}});
    EXPECT_TRUE(app_.win().menu_bar.has_value());
    EXPECT_EQ(call("plugin:menu|items", {{"rid", menu}}, "next"),
              error("resource " + menu.dump() + " not found"));
    EXPECT_FALSE(app_.win().menu_bar.has_value());
}

// Different spellings of a shortcut must come out identical: modifiers in the order Ctrl, Alt,
// Shift and letters in upper case, so "shift+alt+ctrl+F5" becomes "Ctrl+Alt+Shift+F5".
TEST(Accelerators, AreWrittenOneWay) {
    struct Case {
        std::string in;
        std::string out;  // "" for a refusal
    };
    // Function keys run from F1 to F24. Since + separates the parts, the plus key is written Plus
    // and "Ctrl++" is refused. Exactly one key must follow the modifiers, so "Ctrl+Shift" and
    // "Ctrl+AB" fail.
    const std::vector<Case> cases = {
        {"CmdOrCtrl+Shift+q", "Ctrl+Shift+Q"},
        {"shift+alt+ctrl+F5", "Ctrl+Alt+Shift+F5"},
        {"Super+Space", "Super+Space"},
        {"Ctrl+Plus", "Ctrl+Plus"},
        {"Alt+F24", "Alt+F24"},
        {"Ctrl+,", "Ctrl+,"},
        {"Enter", "Enter"},
        {"Ctrl+7", "Ctrl+7"},
        {"Ctrl+F25", ""},
        {"Ctrl+F0", ""},
        {"Ctrl+", ""},
        {"Ctrl++", ""},
        {"", ""},
        {"Ctrl+Shift", ""},
        {"Ctrl+Ä", ""},
        {"Ctrl+AB", ""},
    };
    for (const Case& c : cases) {
        const auto got = normalize_accelerator(c.in);
        // For refusals only the failure is checked, not its text. Reading *got in the message is
        // fine because the message is built only when a value was returned.
        if (c.out.empty())
            EXPECT_FALSE(got) << c.in << " → " << *got;
        else
            EXPECT_EQ(got ? *got : got.error().text, c.out) << c.in;
    }
}

}  // namespace
}  // namespace velquinor::platform
