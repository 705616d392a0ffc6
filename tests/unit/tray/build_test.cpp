/*
 * Checks how the tray is put together: the description handed to the application, the log line for
 * success or failure, and the two handlers stored in it. build_tray runs against a FakeApp, which
 * keeps the last description, and tests then either inspect it or call its handlers as a desktop
 * would. Effects show up as calls on the fake window, exit codes and the number of trays made. The
 * last test leaves the application out and checks the validation of menu items and menus.
 */
#include <gtest/gtest.h>

#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "tray/commands.hpp"
#include "tray/tray.hpp"

namespace velquinor::tray {
namespace {

using testing::FakeApp;
using testing::FakeTray;
using testing::LogCapture;
using Calls = std::vector<std::string>;

// Differs in host from the address in the command tests; here it has to travel through build_tray
// into the stored menu handler.
const std::string kSettingsAddress = "https://app.velquinor.test/settings/security";

platform::Image emblem() {
    // 32 × 32 pixels of four bytes each make 4096 bytes.
    platform::Image image{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
    // The cast keeps the value modulo 256, so byte 37 is 259 - 256 = 3. Neighbouring bytes differ,
    // which lets a shifted or blank copy show up in a comparison.
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = static_cast<std::uint8_t>(i * 7);
    return image;
}

TEST(TrayBuild, DescribesTheIconAndMenu) {
    FakeApp app;
    app.ctx.default_window_icon = emblem();
    build_tray(app, kSettingsAddress);
    // Stops the test here if no tray was asked for, since the next line dereferences the optional.
    ASSERT_TRUE(app.tray_spec);
    const platform::TrayOptions& options = *app.tray_spec;
    EXPECT_EQ(options.id, "velquinor");
    EXPECT_EQ(options.tooltip, "Velquinor");
    EXPECT_EQ(options.title, "");
    // A left click is left free for the tray event handler, which opens the window, instead of
    // showing the menu.
    EXPECT_FALSE(options.menu_on_left_click);
    ASSERT_TRUE(options.icon);
    EXPECT_EQ(options.icon->width, 32u);
    EXPECT_EQ(options.icon->height, 32u);
    EXPECT_EQ(options.icon->rgba, app.ctx.default_window_icon.rgba);
    ASSERT_TRUE(options.menu);
    std::vector<std::pair<std::string, std::string>> items;
    // Flattened to pairs so that one comparison covers identifiers, labels, their number and their
    // order.
    for (const auto& item : options.menu->items) items.emplace_back(item.id, item.label);
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"ac", "Aç"},
                                                                       {"tam_ekran", "Tam ekran"},
                                                                       {"ayarlar", "Ayarlar"},
                                                                       {"yeniden_baslat", "Yeniden başlat"},
                                                                       {"kapat", "Kapat"}}));
}

TEST(TrayBuild, WithoutWindowIconHasNoIconOfItsOwn) {
    FakeApp app;
    // The context keeps its default, empty window icon, and the description must then carry no
    // icon instead of an empty image.
    build_tray(app, kSettingsAddress);
    ASSERT_TRUE(app.tray_spec);
    EXPECT_FALSE(app.tray_spec->icon);
}

TEST(TrayBuild, LogsExactlyOneLineEachWay) {
    struct Case {
        // The text create_tray fails with, or nothing for a tray that is made.
        std::optional<std::string> failure;
        platform::Level level;
        std::string message;
    };
    const Case cases[] = {
        {std::nullopt, platform::Level::Info, "sistem tepsisi kuruldu"},
        {"no notification area: no StatusNotifierWatcher on the session bus; no XEmbed system tray on "
         "display :9",
         platform::Level::Warn,
         "sistem tepsisi kurulamadı (oyun çalışmaya devam eder): no notification area: no "
         "StatusNotifierWatcher on "
         "the session bus; no XEmbed system tray on display :9"},
    };
    for (const Case& c : cases) {
        FakeApp app;
        app.tray_failure = c.failure;
        // Made anew for each case, so the count below covers one build only.
        LogCapture log;
        build_tray(app, kSettingsAddress);  // never fails outward
        EXPECT_EQ(app.trays_created, c.failure ? 0 : 1);
        // An assertion, because the lines after it index the first record.
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].level, c.level);
        EXPECT_EQ(log.records()[0].target, "velquinor_lib");
        EXPECT_EQ(log.records()[0].message, c.message);
        // The window is left alone either way.
        EXPECT_TRUE(app.win().calls.empty());
    }
}

TEST(TrayBuild, HandlersRunTheCommands) {
    FakeApp app;
    build_tray(app, kSettingsAddress);
    // Calling an empty std::function throws, so both handlers are checked before use.
    ASSERT_TRUE(app.tray_spec && app.tray_spec->on_menu_event && app.tray_spec->on_tray_event);

    app.tray_spec->on_menu_event(app, platform::MenuEvent{"ayarlar"});
    EXPECT_EQ(app.win().calls,
              (Calls{"show", "unminimize", "set_focus", "navigate(" + kSettingsAddress + ")", "set_focus"}));
    // Cleared so that the final comparison covers "kapat" and the click alone; it therefore also
    // shows that "kapat" does not touch the window.
    app.win().calls.clear();
    app.tray_spec->on_menu_event(app, platform::MenuEvent{"kapat"});
    EXPECT_EQ(app.exits, std::vector<int>{0});

    // Made directly and not entered in the app's registry, but tied to the same app, whose window
    // records the result.
    FakeTray tray(app);
    app.tray_spec->on_tray_event(tray, platform::TrayEvent{.kind = platform::TrayEvent::Kind::Click,
                                                           .button = platform::MouseButton::Left,
                                                           .state = platform::ButtonState::Released,
                                                           .tray_id = "velquinor",
                                                           .pointer = {},
                                                           .icon = {}});
    EXPECT_EQ(app.win().calls, (Calls{"show", "unminimize", "set_focus"}));
}

TEST(TrayBuild, NoCommandEverBuildsASecondTray) {
    FakeApp app;
    build_tray(app, kSettingsAddress);
    ASSERT_EQ(app.trays_created, 1);
    ASSERT_TRUE(app.tray_spec && app.tray_spec->on_menu_event && app.tray_spec->on_tray_event);
    // A copy, because create_tray overwrites tray_spec; a handler called through the original
    // could be replaced while it is still running.
    const platform::TrayOptions options = *app.tray_spec;
    FakeTray tray(app);
    for (int round = 0; round < 20; ++round) {
        platform::CloseRequest close;
        // Attached again in each round, which replaces the handler from the round before.
        tray::attach_close_request_handler(app, app.win());
        app.win().close_handler(close);  // hides the window
        // "bilinmeyen" matches no menu item. "yeniden_baslat" is left out because the fake restart
        // throws, which would end the loop.
        for (std::string_view id : {"ac", "tam_ekran", "ayarlar", "kapat", "bilinmeyen"})
            options.on_menu_event(app, platform::MenuEvent{std::string(id)});
        options.on_tray_event(tray, platform::TrayEvent{.kind = platform::TrayEvent::Kind::Click,
                                                        .button = platform::MouseButton::Left,
                                                        .state = platform::ButtonState::Released,
                                                        .tray_id = "velquinor",
                                                        .pointer = {},
                                                        .icon = {}});
    }
    EXPECT_EQ(app.trays_created, 1);
}

// Menu item and menu validation of the platform's tray description.
TEST(MenuDescription, RejectsWhatNoBackendCouldShow) {
    struct Case {
        std::string id;
        std::string label;
        bool ok;
    };
    // Identifiers are refused when empty or when they hold a blank, a line break or a letter
    // outside ASCII. Labels may hold such letters, as "Aç" does, but may not be empty or contain a
    // tab.
    const Case cases[] = {
        {"ac", "Aç", true},    {"yeniden_baslat", "Yeniden başlat", true},
        {"", "Aç", false},     {"a c", "Aç", false},
        {"ac\n", "Aç", false}, {"aç", "Aç", false},
        {"ac", "", false},     {"ac", "A\tç", false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::make_menu_item(c.id, c.label).has_value(), c.ok) << c.id;

    // The two "ac" entries have different labels and another item between them, so the clash must
    // be found by identifier across the whole list.
    auto twice = platform::make_menu({{"ac", "Aç"}, {"kapat", "Kapat"}, {"ac", "Yine"}});
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text, "menu item identifier `ac` is used twice");
    EXPECT_TRUE(platform::make_menu({{"ac", "Aç"}, {"kapat", "Kapat"}}));
}

}  // namespace
}  // namespace velquinor::tray
