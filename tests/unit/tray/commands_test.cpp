/*
 * Tests the commands behind the tray menu, the tray icon and the window's close button, mostly as
 * tables of cases. A case sets up a FakeApp, runs one command and compares the exact list of
 * window calls, so order and repeats matter as much as presence. Where a LogCapture is used, it
 * also shows which failures are dropped silently and which are reported. Restarting ends in an
 * exception from the fake, which the menu test catches before checking the counts.
 */
#include <gtest/gtest.h>

#include "support/fake_app.hpp"
#include "support/log_capture.hpp"
#include "tray/commands.hpp"

namespace velquinor::tray {
namespace {

using testing::FakeApp;
using testing::FakeTray;
using testing::LogCapture;
using testing::RestartCalled;
using Calls = std::vector<std::string>;

constexpr std::string_view kAddress = "https://app.example.test/settings/security";

// ---- Open -----------------------------------------------------------------

struct OpenCase {
    // Becomes part of the test's name, so it has to be unique in its table and made of letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    // Window operations that return an error in this case, by bare name.
    std::set<std::string> failing;
};

class OpenTest : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenTest, RunsEveryStepInOrderAndDropsFailures) {
    FakeApp app;
    // Set before the command runs; the fake looks the name up at the moment of each call.
    app.win().failing = GetParam().failing;
    LogCapture log;
    show_main_window(app);
    // The same three calls are expected in every case, so an error from one step must not keep the
    // next from running.
    EXPECT_EQ(app.win().calls, (Calls{"show", "unminimize", "set_focus"}));
    EXPECT_TRUE(log.records().empty());
}

INSTANTIATE_TEST_SUITE_P(Failures, OpenTest,
                         ::testing::Values(OpenCase{"none", {}}, OpenCase{"show", {"show"}},
                                           OpenCase{"unminimize", {"unminimize"}},
                                           OpenCase{"focus", {"set_focus"}},
                                           OpenCase{"all", {"show", "unminimize", "set_focus"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Open, WithoutMainWindowDoesNothing) {
    FakeApp app;
    // From here window("main") returns null, and reaching for app.win() would dereference nothing.
    app.main.reset();
    LogCapture log;
    show_main_window(app);
    EXPECT_TRUE(log.records().empty());
}

// ---- Full-screen toggle ---------------------------------------------------

struct ToggleCase {
    const char* name;
    bool fullscreen;
    std::set<std::string> failing;
    // The full expected list; a stray "show" or "set_focus" would make the comparison fail.
    Calls calls;
};

class ToggleTest : public ::testing::TestWithParam<ToggleCase> {};

TEST_P(ToggleTest, SetsTheOppositeWithoutShowOrFocus) {
    const auto& c = GetParam();
    FakeApp app;
    app.win().fullscreen = c.fullscreen;
    app.win().failing = c.failing;
    LogCapture log;
    toggle_fullscreen(app);
    EXPECT_EQ(app.win().calls, c.calls);
    EXPECT_TRUE(log.records().empty());
}

// In the unreadable case the window really is full screen, but the failed read counts as false, so
// the command asks for true again.
INSTANTIATE_TEST_SUITE_P(
    States, ToggleTest,
    ::testing::Values(
        ToggleCase{"on_turns_off", true, {}, {"is_fullscreen", "set_fullscreen(false)"}},
        ToggleCase{"off_turns_on", false, {}, {"is_fullscreen", "set_fullscreen(true)"}},
        // A state that cannot be read counts as "not full screen".
        ToggleCase{"unreadable_turns_on", true, {"is_fullscreen"}, {"is_fullscreen", "set_fullscreen(true)"}},
        ToggleCase{
            "set_failure_dropped", false, {"set_fullscreen"}, {"is_fullscreen", "set_fullscreen(true)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Starting from true the state goes to false and back to true; the other start mirrors it. This
// relies on the fake storing what set_fullscreen asked for.
TEST(Toggle, TwiceReturnsToTheFirstState) {
    for (bool first : {true, false}) {
        FakeApp app;
        app.win().fullscreen = first;
        toggle_fullscreen(app);
        EXPECT_NE(app.win().fullscreen, first);
        toggle_fullscreen(app);
        EXPECT_EQ(app.win().fullscreen, first);
    }
}

// ---- Settings -------------------------------------------------------------

struct SettingsCase {
    const char* name;
    std::string address;
    std::set<std::string> failing;
    Calls calls;
    // Empty when nothing may be logged; otherwise the text of the single warning expected.
    std::optional<std::string> warning;
};

class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsTest, OpensNavigatesAndFocusesAgain) {
    const auto& c = GetParam();
    FakeApp app;
    app.win().failing = c.failing;
    LogCapture log;
    open_settings_page(app, c.address);
    EXPECT_EQ(app.win().calls, c.calls);
    // The number of records is asserted before the first is read, and without an expected warning
    // even one record is a failure.
    if (c.warning) {
        ASSERT_EQ(log.records().size(), 1u);
        EXPECT_EQ(log.records()[0].level, platform::Level::Warn);
        EXPECT_EQ(log.records()[0].target, "velquinor_lib");
        EXPECT_EQ(log.records()[0].message, *c.warning);
    } else {
        EXPECT_TRUE(log.records().empty());
    }
}

// Failures while opening the window are silent, but a bad address or a refused navigation gives
// one warning. All four cases end with a second set_focus, even when no page was loaded. The
// unparsable address has a blank in its host, so navigate is missing from its list.
INSTANTIATE_TEST_SUITE_P(
    Paths, SettingsTest,
    ::testing::Values(SettingsCase{"loads_the_page",
                                   std::string(kAddress),
                                   {},
                                   {"show", "unminimize", "set_focus",
                                    "navigate(https://app.example.test/settings/security)", "set_focus"},
                                   std::nullopt},
                      SettingsCase{"open_failures_do_not_stop_it",
                                   std::string(kAddress),
                                   {"show", "unminimize", "set_focus"},
                                   {"show", "unminimize", "set_focus",
                                    "navigate(https://app.example.test/settings/security)", "set_focus"},
                                   std::nullopt},
                      // A malformed host setting: nothing is loaded, the window is still shown and focused.
                      SettingsCase{"unparsable_address",
                                   "https://app example.test/settings/security",
                                   {},
                                   {"show", "unminimize", "set_focus", "set_focus"},
                                   "ayar adresi çözümlenemedi: invalid host"},
                      SettingsCase{"navigation_not_issued",
                                   std::string(kAddress),
                                   {"navigate"},
                                   {"show", "unminimize", "set_focus",
                                    "navigate(https://app.example.test/settings/security)", "set_focus"},
                                   "ayar sayfasına gidilemedi: navigate failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, WithoutMainWindowDoesNothingAndLogsNothing) {
    FakeApp app;
    app.main.reset();
    LogCapture log;
    // The address is malformed on purpose: with a window it would cause a warning, so the empty
    // log shows that a missing window ends the command quietly.
    open_settings_page(app, "not a url");
    EXPECT_TRUE(log.records().empty());
}

// ---- Menu handler ---------------------------------------------------------

struct MenuCase {
    const char* name;
    std::string id;
    Calls calls;
    // Exit codes in the order requested: {0} means one exit with code 0, and an empty list means
    // none.
    std::vector<int> exits;
    int restarts;
};

class MenuTest : public ::testing::TestWithParam<MenuCase> {};

TEST_P(MenuTest, DispatchesOnTheExactIdentifier) {
    const auto& c = GetParam();
    FakeApp app;
    // Fixes the starting state on which the expected "set_fullscreen(false)" depends.
    app.win().fullscreen = true;
    LogCapture log;
    // The fake restart leaves by exception; catching it lets the checks below run for the restart
    // case as for the others.
    try {
        on_menu_item(app, c.id, kAddress);
    } catch (const RestartCalled&) {
    }
    EXPECT_EQ(app.win().calls, c.calls);
    EXPECT_EQ(app.exits, c.exits);
    EXPECT_EQ(app.restarts, c.restarts);
    EXPECT_TRUE(log.records().empty());
}

// The last identifier is built with an explicit length of 4 to keep the bytes a, c, nul and x. A
// comparison that stopped at the nul would take it for "ac" and open the window.
INSTANTIATE_TEST_SUITE_P(
    Items, MenuTest,
    ::testing::Values(MenuCase{"ac", "ac", {"show", "unminimize", "set_focus"}, {}, 0},
                      MenuCase{"tam_ekran", "tam_ekran", {"is_fullscreen", "set_fullscreen(false)"}, {}, 0},
                      MenuCase{"ayarlar",
                               "ayarlar",
                               {"show", "unminimize", "set_focus",
                                "navigate(https://app.example.test/settings/security)", "set_focus"},
                               {},
                               0},
                      MenuCase{"yeniden_baslat", "yeniden_baslat", {}, {}, 1},
                      MenuCase{"kapat", "kapat", {}, {0}, 0},
                      // Anything else, however close, does nothing.
                      MenuCase{"upper_case", "AC", {}, {}, 0},
                      MenuCase{"trailing_blank", "kapat ", {}, {}, 0}, MenuCase{"prefix", "kapa", {}, {}, 0},
                      MenuCase{"dash", "tam-ekran", {}, {}, 0}, MenuCase{"label_not_id", "Kapat", {}, {}, 0},
                      MenuCase{"empty", "", {}, {}, 0},
                      MenuCase{"embedded_nul", std::string("ac\0x", 4), {}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Tray icon handler ----------------------------------------------------

struct TrayEventCase {
    const char* name;
    platform::TrayEvent::Kind kind;
    platform::MouseButton button;
    platform::ButtonState state;
    // Whether the main window is expected to open.
    bool opens;
};

class TrayEventTest : public ::testing::TestWithParam<TrayEventCase> {};

TEST_P(TrayEventTest, OnlyALeftReleaseOpens) {
    const auto& c = GetParam();
    FakeApp app;
    // Stands outside the app's registry; the handler receives only this tray and the event, and
    // the tray refers back to the app.
    FakeTray tray(app);
    on_tray_event(tray, platform::TrayEvent{.kind = c.kind,
                                            .button = c.button,
                                            .state = c.state,
                                            .tray_id = "velquinor",
                                            .pointer = {},
                                            .icon = {}});
    const Calls opened{"show", "unminimize", "set_focus"};
    // Events that do not open the window must leave the list empty, not merely shorter.
    EXPECT_EQ(app.win().calls, c.opens ? opened : Calls{});
}

using K = platform::TrayEvent::Kind;
using B = platform::MouseButton;
using S = platform::ButtonState;
// Press and release arrive as separate events, so acting on both would open the window twice for
// one click. Enter, move and leave carry a left button in released state here, so they can be
// turned down only by their kind.
INSTANTIATE_TEST_SUITE_P(
    Events, TrayEventTest,
    ::testing::Values(TrayEventCase{"left_release", K::Click, B::Left, S::Released, true},
                      TrayEventCase{"left_press", K::Click, B::Left, S::Pressed, false},
                      TrayEventCase{"right_press", K::Click, B::Right, S::Pressed, false},
                      TrayEventCase{"right_release", K::Click, B::Right, S::Released, false},
                      TrayEventCase{"middle_release", K::Click, B::Middle, S::Released, false},
                      TrayEventCase{"double_left", K::DoubleClick, B::Left, S::Released, false},
                      TrayEventCase{"enter", K::Enter, B::Left, S::Released, false},
                      TrayEventCase{"move", K::Move, B::Left, S::Released, false},
                      TrayEventCase{"leave", K::Leave, B::Left, S::Released, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Close request --------------------------------------------------------

TEST(CloseRequest, IsCancelledAndHidesTheWindowSilently) {
    // The second pass makes hiding fail; the close must still be cancelled, with nothing logged
    // and no exit requested.
    for (bool hide_fails : {false, true}) {
        FakeApp app;
        if (hide_fails) app.win().failing = {"hide"};
        attach_close_request_handler(app, app.win());
        // Guards the direct call below, since the fake's handler is empty until one is attached.
        ASSERT_TRUE(app.win().close_handler);
        LogCapture log;
        platform::CloseRequest request;
        app.win().close_handler(request);
        // Without the cancellation the request would go on to close the window instead of leaving
        // it hidden.
        EXPECT_TRUE(request.prevented());
        EXPECT_EQ(app.win().calls, Calls{"hide"});
        EXPECT_TRUE(app.exits.empty());
        EXPECT_TRUE(log.records().empty());
    }
}

TEST(CloseRequest, WithoutMainWindowOnlyCancels) {
    FakeApp app;
    platform::CloseRequest request;
    app.main.reset();
    // Called directly, because attaching a handler needs a window and this app has none left.
    // Cancelling must therefore not depend on finding the window to hide.
    on_close_requested(app, request);
    EXPECT_TRUE(request.prevented());
}

}  // namespace
}  // namespace velquinor::tray
