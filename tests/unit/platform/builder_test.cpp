/*
 * Builds apps with fake backends, facilities and page layers, and checks the order of the start-up
 * steps and what stops them. The fakes append a line to the shared list g_initialised when they
 * are called, and most tests compare that list with the expected sequence: instance claim,
 * display, page layer, facilities. WindowBackend keeps what a window was created with, so a test
 * can play the engine and call the bridge, the event handler or the timed tasks itself. The
 * fixture empties the list and points the XDG folders below /tmp before each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/backend.hpp"
#include "platform/startup_trace.hpp"
#include "support/fake_app.hpp"
#include "support/log_capture.hpp"

namespace velquinor::platform {
namespace {

// One log for all the fakes in the process, so entries from a backend, a facility and a page layer
// can be compared as one sequence. It has to be emptied before each test, and again inside a test
// that builds more than one app and reads front().
std::vector<std::string> g_initialised;

// Records each start under its tag. The name is what the builder and the lookup go by, while the
// tag tells two facilities of the same name apart.
class NamedFacility final : public Facility {
public:
    NamedFacility(std::string name, std::string tag, bool fails = false)
        : name_(std::move(name)), tag_(std::move(tag)), fails_(fails) {}
    std::string_view name() const noexcept override { return name_; }
    Result<void> initialise(AppHandle&, const nlohmann::json& settings) override {
        g_initialised.push_back(tag_ + (settings.is_null() ? "" : ":" + settings.dump()));
        if (fails_) return fail(name_ + " broke");
        return {};
    }

private:
    std::string name_, tag_;
    bool fails_;
};

// A backend with no toolkit behind it; `init_error` makes it fail to start.
class NullBackend final : public Backend {
public:
    // An empty text means that init() succeeds, so a test for a failing display has to pass some
    // message.
    explicit NullBackend(std::string init_error = "") : init_error_(std::move(init_error)) {}
    Result<void> init(const std::string&, const std::string&) override {
        if (!init_error_.empty()) return fail(init_error_);
        return {};
    }
    void run_loop(std::function<void()>) override {}
    void quit_loop() override {}
    // Refusing the task is what a backend without a running loop does here; the exit test depends
    // on it.
    Result<void> post(std::function<void()>) override { return fail("no loop"); }
    Result<std::unique_ptr<Window>> create_window(const WindowOptions&, const WebViewEnvironment&) override {
        return fail("no windows here");
    }

private:
    std::string init_error_;
};

// A backend whose instance claim the test decides; it records the order of
// the claim and the display's start, and keeps the activation callback.
class ClaimingBackend final : public Backend {
public:
    // The result may be a role or an error. It is copied out on each claim, so the backend gives
    // the same answer every time.
    explicit ClaimingBackend(Result<InstanceRole> claim) : claim_(std::move(claim)) {}
    Result<void> init(const std::string&, const std::string&) override {
        g_initialised.push_back("display");
        return {};
    }
    Result<InstanceRole> claim_instance(const std::string& app_id, const std::string& lock_base,
                                        std::function<void()> on_activate) override {
        // Puts both arguments into the entry, which lets tests check the identifier and the lock's
        // path through g_initialised alone.
        g_initialised.push_back("claim " + app_id + " at " + lock_base);
        // Kept whatever the claim's result is, so a test can act as a later launch by calling it.
        activate = std::move(on_activate);
        return claim_;
    }
    void run_loop(std::function<void()>) override {}
    void quit_loop() override {}
    Result<void> post(std::function<void()>) override { return fail("no loop"); }
    Result<std::unique_ptr<Window>> create_window(const WindowOptions&, const WebViewEnvironment&) override {
        return fail("no windows here");
    }

    std::function<void()> activate;

private:
    Result<InstanceRole> claim_;
};

// A backend whose windows are fakes; it keeps what the last window was made
// with, and what was timed on its loop, which turns when the test says.
class WindowBackend final : public Backend {
public:
    Result<void> init(const std::string&, const std::string&) override { return {}; }
    void run_loop(std::function<void()>) override {}
    void quit_loop() override {}
    Result<void> post(std::function<void()>) override { return fail("no loop"); }
    // Only stores the task and reports success. Nothing runs until the test takes the entry out of
    // timed, so no test has to sleep.
    Result<void> post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        timed.emplace_back(delay, std::move(task));
        return {};
    }
    Result<std::unique_ptr<Window>> create_window(const WindowOptions& options,
                                                  const WebViewEnvironment& env) override {
        // These three are overwritten by each new window, and they are copies, so they can be used
        // after the call has returned.
        events = options.events;
        scripts = env.page_scripts;
        bridge = env.bridge;
        return std::make_unique<velquinor::testing::FakeWindow>();
    }

    WindowEventHandler events;
    std::vector<PageScript> scripts;
    BridgeHandler bridge;
    // Delay and task in the order they were asked for; the delay is kept so that the test can
    // check it.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timed;
};

// A facility with a script for pages.
class ScriptFacility final : public Facility {
public:
    std::string_view name() const noexcept override { return "os"; }
    Result<void> initialise(AppHandle&, const nlohmann::json&) override {
        g_initialised.push_back("os");
        return {};
    }
    // One script outside the bridge world, enough to see where facility scripts land among the
    // page layer's own.
    std::vector<PageScript> page_scripts() const override { return {{"os();", false}}; }
};

// A page layer that says what reaches it: its scripts are the facilities'
// between two of its own.
class RecordingPages final : public PageLayer {
public:
    std::vector<PageScript> scripts(std::string_view window_label, std::string_view webview_label,
                                    const std::vector<PageScript>& facility_scripts) override {
        g_initialised.push_back(fmt::format("scripts {}/{}", window_label, webview_label));
        // The facility scripts go in the middle: with "os();" as the only one, the result is
        // "bridge();", "os();", "relay();". Only the last is marked for the bridge world.
        std::vector<PageScript> out{{"bridge();", false}};
        out.insert(out.end(), facility_scripts.begin(), facility_scripts.end());
        out.push_back({"relay();", true});
        return out;
    }
    std::string handle(const BridgeMessage& message, std::string_view window_label,
                       std::string_view webview_label) override {
        // Echoes the message with the labels it came with. The frame is an argument and not part
        // of the format string, so a frame of "{}" comes out unchanged.
        return fmt::format("{} from {}/{}", message.frame, window_label, webview_label);
    }
    void window_event(std::string_view window_label, const WindowEvent& event) override {
        const bool committed = event.kind == WindowEvent::Kind::DocumentCommitted;
        g_initialised.push_back(fmt::format("event {} {}", window_label, committed ? "committed" : "other"));
    }
    // Makes the release visible in the log, so a test can see that it comes after everything else.
    void release() noexcept override { g_initialised.push_back("released"); }
};

// A runtime folder as a session manager makes it: the user's, mode 0700.
constexpr const char* kRuntime = "/tmp/velquinor-builder-test/runtime";

// Gives each test an empty log and known data and cache folders. XDG_RUNTIME_DIR is left alone
// here, so a test that looks at the lock's path must set or unset it itself.
class BuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_initialised.clear();
        setenv("XDG_DATA_HOME", "/tmp/velquinor-builder-test/data", 1);
        setenv("XDG_CACHE_HOME", "/tmp/velquinor-builder-test/cache", 1);
        // The mode is set in a second step because create_directories applies the umask and leaves
        // a folder that already exists as it is.
        std::filesystem::create_directories(kRuntime);
        ::chmod(kRuntime, 0700);
    }
};

TEST_F(BuilderTest, InitialisesFacilitiesInRegistrationOrderWithTheirSettings) {
    Builder builder(std::make_unique<NullBackend>());
    builder.facility(std::make_unique<NamedFacility>("log", "log"))
        .facility(std::make_unique<NamedFacility>("opener", "opener"))
        .facility(std::make_unique<NamedFacility>("updater", "updater"));
    Context context;
    context.identifier = "com.example.test";
    // Only "updater" has settings. The other two are expected to be given null, which is why their
    // entries below carry no colon.
    context.facility_settings = {{"updater", {{"endpoints", {"https://x.test/"}}}}};
    auto app = std::move(builder).build(std::move(context));
    ASSERT_TRUE(app.has_value()) << app.error().text;
    EXPECT_EQ(g_initialised,
              (std::vector<std::string>{"log", "opener", R"(updater:{"endpoints":["https://x.test/"]})"}));
    // The identifier is appended to the XDG folder, for the data and the cache folder alike.
    EXPECT_EQ((*app)->handle().data_dir(), "/tmp/velquinor-builder-test/data/com.example.test");
    EXPECT_EQ((*app)->handle().cache_dir(), "/tmp/velquinor-builder-test/cache/com.example.test");
    EXPECT_NE((*app)->handle().facility("opener"), nullptr);
    // A name that was not registered gives a null pointer, so callers have to check before use.
    EXPECT_EQ((*app)->handle().facility("store"), nullptr);
}

// Registers a, b, a. The first a goes and the second joins the end, giving b, a; the tag "a2"
// proves that the newer object is the one started.
TEST_F(BuilderTest, ReRegisteringANameRemovesTheOldEntryAndAppends) {
    Builder builder(std::make_unique<NullBackend>());
    builder.facility(std::make_unique<NamedFacility>("a", "a1"))
        .facility(std::make_unique<NamedFacility>("b", "b"))
        .facility(std::make_unique<NamedFacility>("a", "a2"));
    // Read before build(), which is called on an rvalue and uses the builder up.
    EXPECT_EQ(builder.facility_names(), (std::vector<std::string>{"b", "a"}));
    ASSERT_TRUE(std::move(builder).build(Context{}).has_value());
    EXPECT_EQ(g_initialised, (std::vector<std::string>{"b", "a2"}));
}

TEST_F(BuilderTest, StopsAtTheFirstFacilityThatFails) {
    Builder builder(std::make_unique<NullBackend>());
    builder.facility(std::make_unique<NamedFacility>("log", "log", /*fails=*/true))
        .facility(std::make_unique<NamedFacility>("opener", "opener"));
    auto app = std::move(builder).build(Context{});
    ASSERT_FALSE(app.has_value());
    // The facility's own text comes through unchanged: the name "log" followed by " broke".
    EXPECT_EQ(app.error().text, "log broke");
    // "opener" is missing, so nothing after the failing facility was started.
    EXPECT_EQ(g_initialised, (std::vector<std::string>{"log"}));
}

TEST_F(BuilderTest, NoDisplayFailsBeforeAnyFacility) {
    Builder builder(std::make_unique<NullBackend>("cannot open display"));
    builder.facility(std::make_unique<NamedFacility>("log", "log"));
    auto app = std::move(builder).build(Context{});
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error().text, "cannot open display");
    EXPECT_TRUE(g_initialised.empty());
}

TEST_F(BuilderTest, ExitWithoutARunningLoopIsNotPosted) {
    // exit() ends the process when the request cannot be posted; the death
    // test runs it in a child and checks the status is the requested code.
    Builder builder(std::make_unique<NullBackend>());
    auto app = std::move(builder).build(Context{});
    ASSERT_TRUE(app.has_value());
    // NullBackend's post() fails, which leads exit() to end the process. The status 7 differs from
    // both plain success and the usual 1, and the empty pattern accepts any error output.
    EXPECT_EXIT((*app)->handle().exit(7), ::testing::ExitedWithCode(7), "");
}

TEST_F(BuilderTest, TheInstanceIsClaimedBeforeTheDisplayAndTheFacilities) {
    setenv("XDG_RUNTIME_DIR", kRuntime, 1);
    auto backend = std::make_unique<ClaimingBackend>(InstanceRole::Primary);
    Builder builder(std::move(backend));
    builder.facility(std::make_unique<NamedFacility>("log", "log"));
    Context context;
    context.identifier = "com.example.test";
    ASSERT_TRUE(std::move(builder).build(std::move(context)).has_value());
    // Ends the test before the indexing below if an entry is missing.
    ASSERT_EQ(g_initialised.size(), 3u);
    // The lock's path is the runtime folder, the identifier, a dash and eight lowercase hex
    // digits. The pattern has to match the whole entry, so a longer suffix fails too.
    EXPECT_THAT(
        g_initialised[0],
        ::testing::MatchesRegex("claim com\\.example\\.test at "
                                "/tmp/velquinor-builder-test/runtime/com\\.example\\.test-[0-9a-f]{8}"));
    EXPECT_EQ(g_initialised[1], "display");
    EXPECT_EQ(g_initialised[2], "log");
}

TEST_F(BuilderTest, WithoutARuntimeFolderTheLockGoesToTheDataFolder) {
    unsetenv("XDG_RUNTIME_DIR");
    Builder builder(std::make_unique<ClaimingBackend>(InstanceRole::Primary));
    Context context;
    context.identifier = "com.example.test";
    ASSERT_TRUE(std::move(builder).build(std::move(context)).has_value());
    // The claim is the first entry because it comes before the display. Only the start of the path
    // is checked, up to the slash after the data folder.
    EXPECT_THAT(g_initialised.front(),
                ::testing::StartsWith(
                    "claim com.example.test at /tmp/velquinor-builder-test/data/com.example.test/"));
}

// Anyone may make files in a shared folder: a lock or socket there could be
// another user's. The check's own cases are in the paths tests.
TEST_F(BuilderTest, ARuntimeFolderOthersMayEnterIsPassedOverWithAWarning) {
    // Each row has the mode to set and the text expected in the warning. It is written as four
    // octal digits, so 0755 keeps its leading zero and 01777 shows its sticky bit.
    const struct {
        const char* folder;
        mode_t mode;
        const char* shown;
    } cases[] = {{"/tmp/velquinor-builder-test/runtime-1777", 01777, "1777"},
                 {"/tmp/velquinor-builder-test/runtime-0755", 0755, "0755"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        std::filesystem::create_directories(c.folder);
        ::chmod(c.folder, c.mode);
        setenv("XDG_RUNTIME_DIR", c.folder, 1);
        // Without this, front() would still be the claim of the previous case.
        g_initialised.clear();
        // Made anew for each case, so that exactly one warning, the one for this folder, is
        // expected below.
        velquinor::testing::LogCapture log;
        Context context;
        context.identifier = "com.example.test";
        ASSERT_TRUE(
            Builder(std::make_unique<ClaimingBackend>(InstanceRole::Primary)).build(std::move(context)));
        EXPECT_THAT(g_initialised.front(),
                    ::testing::StartsWith(
                        "claim com.example.test at /tmp/velquinor-builder-test/data/com.example.test/"));
        EXPECT_THAT(
            log.messages(Level::Warn, target::app),
            ::testing::ElementsAre(fmt::format(
                "XDG_RUNTIME_DIR is not a private folder of this user ({}: open to other users (mode "
                "{})); the instance lock is kept in /tmp/velquinor-builder-test/data/com.example.test",
                c.folder, c.shown)));
    }
}

// Builds three times with the same identifier and runtime folder, changing only the data folder. A
// difference between the lock paths can then come only from that folder.
TEST_F(BuilderTest, TheLockIsNamedAfterTheDataFolder) {
    setenv("XDG_RUNTIME_DIR", kRuntime, 1);
    std::vector<std::string> claims;
    // The first folder comes back as the third, which shows that the name is stable as well as
    // distinct.
    for (const char* data : {"/tmp/velquinor-builder-test/data", "/tmp/velquinor-builder-test/other",
                             "/tmp/velquinor-builder-test/data"}) {
        setenv("XDG_DATA_HOME", data, 1);
        g_initialised.clear();
        Context context;
        context.identifier = "com.example.test";
        ASSERT_TRUE(
            Builder(std::make_unique<ClaimingBackend>(InstanceRole::Primary)).build(std::move(context)));
        claims.push_back(g_initialised.front());
    }
    EXPECT_NE(claims[0], claims[1]);
    EXPECT_EQ(claims[0], claims[2]);
}

TEST_F(BuilderTest, AnUnansweredClaimFailsBeforeTheDisplayAndTheFacilities) {
    // The error takes the place of a role, so the claim itself fails instead of naming this launch
    // primary or forwarded.
    Builder builder(std::make_unique<ClaimingBackend>(fail("the running one does not answer")));
    builder.facility(std::make_unique<NamedFacility>("log", "log"));
    auto app = std::move(builder).build(Context{});
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error().text, "the running one does not answer");
    // The single entry is the claim; "display" and "log" would have followed it.
    ASSERT_EQ(g_initialised.size(), 1u);
}

TEST_F(BuilderTest, AForwardedLaunchEndsWith0BeforeTheDisplayAndTheFacilities) {
    // The block runs in a child process, so its entries in g_initialised are not seen here, only
    // its exit status and error output. The pattern "^$" demands empty output, so the message
    // after build() would fail the test.
    EXPECT_EXIT(
        {
            Builder builder(std::make_unique<ClaimingBackend>(InstanceRole::Forwarded));
            builder.facility(std::make_unique<NamedFacility>("log", "log"));
            (void)std::move(builder).build(Context{});
            std::fprintf(stderr, "built after all\n");
        },
        ::testing::ExitedWithCode(0), "^$");
}

TEST_F(BuilderTest, ALaterLaunchBeforeTheHandlerIsSetRunsItOnceWhenSet) {
    auto owned = std::make_unique<ClaimingBackend>(InstanceRole::Primary);
    // The builder takes the backend over, so this plain pointer is the test's only way to reach
    // the stored callback.
    ClaimingBackend* backend = owned.get();
    Builder builder(std::move(owned));
    auto app = std::move(builder).build(Context{});
    ASSERT_TRUE(app.has_value());
    backend->activate();
    backend->activate();  // several waiting launches show the window once
    int calls = 0;
    (*app)->handle().on_second_launch([&](AppHandle&) { ++calls; });
    // The two early launches were folded into one call, made before on_second_launch() returned.
    // From then on each activation calls the handler directly, so the next one brings the count to
    // 2.
    EXPECT_EQ(calls, 1);
    backend->activate();
    EXPECT_EQ(calls, 2);
}

// The page layer is made before the facilities, and each window's scripts,
// bridge and events go through it, after the window's own event handler.
TEST_F(BuilderTest, WindowsGetThePageLayersScriptsBridgeAndEvents) {
    auto owned = std::make_unique<WindowBackend>();
    WindowBackend* backend = owned.get();
    Builder builder(std::move(owned));
    builder
        .pages([](AppHandle&) -> Result<std::unique_ptr<PageLayer>> {
            // Logged from inside the factory, so the log shows when the builder calls it: ahead of
            // "os".
            g_initialised.push_back("pages");
            return std::make_unique<RecordingPages>();
        })
        .facility(std::make_unique<ScriptFacility>());
    auto app = std::move(builder).build(Context{});
    ASSERT_TRUE(app.has_value()) << app.error().text;

    WindowOptions options;
    options.label = "main";
    // The caller's own handler. Its entry has to come before the page layer's for the same event.
    options.events = [](const WindowEvent&) { g_initialised.push_back("theirs"); };
    ASSERT_TRUE((*app)->handle().create_window(std::move(options)));
    ASSERT_EQ(backend->scripts.size(), 3u);
    EXPECT_EQ(backend->scripts[0].source, "bridge();");
    EXPECT_EQ(backend->scripts[1].source, "os();");
    EXPECT_EQ(backend->scripts[2].source, "relay();");
    EXPECT_TRUE(backend->scripts[2].bridge_world);
    // Calling an empty std::function throws, so the test ends here if no bridge was given.
    ASSERT_TRUE(backend->bridge);
    // The webview gets the same label as its window, hence "main" twice.
    EXPECT_EQ(backend->bridge(BridgeMessage{.frame = "{}", .url = "", .read_args = {}}), "{} from main/main");
    backend->events(WindowEvent{.kind = WindowEvent::Kind::DocumentCommitted});

    // Destroys the app before the log is compared, so that "released" is in it. Everything read
    // through backend has to come earlier.
    app->reset();
    EXPECT_EQ(g_initialised, (std::vector<std::string>{"pages", "os", "scripts main/main", "theirs",
                                                       "event main committed", "released"}));
}

TEST_F(BuilderTest, APageLayerThatCannotBeMadeFailsTheBuildBeforeTheFacilities) {
    Builder builder(std::make_unique<NullBackend>());
    // The factory reports its failure as a result, and its text becomes the error of the build.
    builder.pages([](AppHandle&) -> Result<std::unique_ptr<PageLayer>> { return fail("no bridge key"); })
        .facility(std::make_unique<NamedFacility>("log", "log"));
    auto app = std::move(builder).build(Context{});
    ASSERT_FALSE(app.has_value());
    EXPECT_EQ(app.error().text, "no bridge key");
    EXPECT_TRUE(g_initialised.empty());
}

// The facility does offer a script here, yet none arrives: facility scripts reach a window only by
// way of a page layer.
TEST_F(BuilderTest, WithoutAPageLayerDocumentsGetNoScriptsAndNoBridge) {
    auto owned = std::make_unique<WindowBackend>();
    WindowBackend* backend = owned.get();
    Builder builder(std::move(owned));
    builder.facility(std::make_unique<ScriptFacility>());
    auto app = std::move(builder).build(Context{});
    ASSERT_TRUE(app.has_value()) << app.error().text;
    WindowOptions options;
    options.label = "main";
    ASSERT_TRUE((*app)->handle().create_window(std::move(options)));
    EXPECT_TRUE(backend->scripts.empty());
    EXPECT_FALSE(backend->bridge);
}

// Work put off until the game is up waits while only the boot page has
// loaded, looking again on the loop's timer, and runs once, all of it, when
// the portal's page has loaded too; later work then runs at once, and so does
// all of it on a loop without timers.
TEST_F(BuilderTest, WorkForAfterTheGamePageWaitsForThePortalsPageLoad) {
    auto owned = std::make_unique<WindowBackend>();
    WindowBackend* backend = owned.get();
    auto app = Builder(std::move(owned)).build(Context{});
    ASSERT_TRUE(app.has_value()) << app.error().text;
    AppHandle& handle = (*app)->handle();
    // Plays one turn of the loop's timer. The list is swapped for an empty one first, because a
    // task may ask for another turn while it runs; that goes into the new list and waits for the
    // next tick instead of changing the one being walked.
    auto tick = [&] {
        for (auto& [delay, task] : std::exchange(backend->timed, {})) {
            EXPECT_EQ(delay, kGamePagePoll);
            task();
        }
    };

    std::vector<std::string> ran;
    handle.after_game_page([&] { ran.push_back("tray"); });
    handle.after_game_page([&] { ran.push_back("other"); });
    // Both pieces of work share one timer; the second did not start another.
    ASSERT_EQ(backend->timed.size(), 1u);
    tick();
    EXPECT_TRUE(ran.empty());
    startup::page_load_ended();  // the boot page's
    tick();
    EXPECT_TRUE(ran.empty());
    // The poll asked for exactly one more turn after finding only one page load ended.
    ASSERT_EQ(backend->timed.size(), 1u);
    startup::page_load_ended();  // the portal's
    tick();
    // Waiting work runs in the order it was handed over, within a single tick.
    EXPECT_EQ(ran, (std::vector<std::string>{"tray", "other"}));
    // The poll ends once its work is done and leaves no timer behind.
    EXPECT_TRUE(backend->timed.empty());
    handle.after_game_page([&] { ran.push_back("later"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"tray", "other", "later"}));

    auto timerless = Builder(std::make_unique<NullBackend>()).build(Context{});
    ASSERT_TRUE(timerless.has_value()) << timerless.error().text;
    (*timerless)->handle().after_game_page([&] { ran.push_back("at once"); });
    EXPECT_EQ(ran.back(), "at once");
}

}  // namespace
}  // namespace velquinor::platform
