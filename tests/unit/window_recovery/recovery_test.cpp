/*
 * Checks where the window is sent and what is logged when the web process ends or a page fails to
 * load. The plan is tested first on its own with invented times; the later tests run the real
 * handlers against FakeWindow, which records each URL and can refuse to navigate. attach_recovery
 * leaves its handler in the window, while load_failure_recovery returns one and asks a callback
 * for the window. In both, a third failure within a minute opens the offline view instead of the
 * boot page.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "window/recovery.hpp"

namespace velquinor::window {
namespace {

using namespace std::chrono_literals;
using platform::WebProcessEnd;

// The two lists pair up by index: expected[i] is the answer to the failure at at_seconds[i]. They
// need the same length, since whole vectors are compared.
struct PlanCase {
    const char* name;
    std::vector<int> at_seconds;  // when each failure happens
    std::vector<Recovery> expected;
};

constexpr Recovery B = Recovery::BootPage;
constexpr Recovery O = Recovery::OfflineView;

// A failure counts while it is less than 60 seconds old. In {0, 1, 60} the first is exactly 60
// seconds old when the last one comes, so only those at 1 and 60 count and the answer is B. In {0,
// 1, 2, 70, 71} the first three are all out by 70, so the count starts again.
TEST(RecoveryPlan, ThirdFailureWithinAMinuteOpensTheOfflineView) {
    const PlanCase cases[] = {
        {"one failure", {0}, {B}},
        {"two in a minute", {0, 59}, {B, B}},
        {"three in a minute", {0, 10, 20}, {B, B, O}},
        {"more after the third stay offline", {0, 1, 2, 3}, {B, B, O, O}},
        {"the first has left the minute", {0, 30, 61}, {B, B, B}},
        {"a minute to the second is out", {0, 1, 60}, {B, B, B}},
        {"after a quiet minute it starts over", {0, 1, 2, 70, 71}, {B, B, O, B, B}},
        {"a slow steady crash never goes offline", {0, 40, 80, 120, 160}, {B, B, B, B, B}},
    };
    for (const PlanCase& c : cases) {
        // A plan remembers earlier failures, so a shared one would carry them from one row into
        // the next.
        RecoveryPlan plan;
        // Fixed times keep the result independent of the real clock. Starting 1000 seconds after
        // the clock's epoch leaves room to look back a minute without going below it.
        const auto start = RecoveryPlan::Clock::time_point{} + 1000s;
        std::vector<Recovery> got;
        for (int s : c.at_seconds) got.push_back(plan.on_failure(start + std::chrono::seconds(s)));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// A window that keeps the handler and records where it is sent.
class FakeWindow final : public platform::Window {
public:
    std::vector<std::string> navigated;
    bool navigation_fails = false;
    // Empty until attach_recovery registers one; the tests then call it directly to play the
    // engine reporting an end.
    platform::WebProcessEndHandler handler;

    std::string_view label() const noexcept override { return "main"; }
    Result<void> show() override { return {}; }
    Result<void> hide() override { return {}; }
    Result<void> unminimize() override { return {}; }
    Result<void> set_focus() override { return {}; }
    Result<bool> is_fullscreen() override { return true; }
    Result<void> set_fullscreen(bool) override { return {}; }
    Result<bool> is_visible() override { return true; }
    // The URL is copied and stored before the failure check, so `navigated` lists attempts,
    // including those that failed.
    Result<void> navigate(std::string_view url) override {
        navigated.emplace_back(url);
        if (navigation_fails) return fail("the view is gone");
        return {};
    }
    void on_close_requested(platform::CloseRequestHandler) override {}
    void on_web_process_end(platform::WebProcessEndHandler h) override { handler = std::move(h); }
};

TEST(Recovery, EachEndLogsOneWarningWithItsReasonAndReloadsTheBootPage) {
    const std::pair<WebProcessEnd, const char*> ends[] = {
        {WebProcessEnd::Crashed, "çöktü"},
        {WebProcessEnd::MemoryLimit, "bellek sınırını aştı"},
        {WebProcessEnd::Unresponsive, "10 saniye yanıt vermedi, sonlandırıldı"},
        {WebProcessEnd::Ended, "sonlandırıldı"},
    };
    // Each end gets its own window and its own attach_recovery call. With one handler for all
    // four, the third and fourth would fall within the same minute and open the offline view
    // instead.
    for (const auto& [end, reason] : ends) {
        testing::LogCapture log;
        FakeWindow window;
        attach_recovery(window);
        ASSERT_TRUE(window.handler);
        window.handler(end);
        EXPECT_EQ(window.navigated, std::vector<std::string>{boot_page_url()}) << reason;
        EXPECT_EQ(log.messages(platform::Level::Warn, "velquinor_lib"),
                  std::vector<std::string>{
                      std::string("web süreci sona erdi, açılış sayfası yeniden yükleniyor: ") + reason});
    }
}

TEST(Recovery, ThreeEndsInARowOpenTheOfflineView) {
    testing::LogCapture log;
    FakeWindow window;
    attach_recovery(window);
    // No time is passed in, so the test relies on the three calls running within a minute of each
    // other.
    for (int i = 0; i < 3; ++i) window.handler(WebProcessEnd::Crashed);
    EXPECT_EQ(window.navigated,
              (std::vector<std::string>{boot_page_url(), boot_page_url(), boot_page_url() + "#cevrimdisi"}));
    const auto lines = log.messages(platform::Level::Warn, "velquinor_lib");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "web süreci bir dakika içinde üç kez sona erdi, çevrimdışı görünüm açılıyor: çöktü");
}

// Each end leaves two lines: the notice of the reload, then the error that navigate returned. The
// second pair shows that the handler still works after a failed reload. Two ends stay below the
// limit of three, so neither notice is the offline one.
TEST(Recovery, AFailedReloadIsLoggedAndTheNextEndStillCounts) {
    testing::LogCapture log;
    FakeWindow window;
    window.navigation_fails = true;
    attach_recovery(window);
    window.handler(WebProcessEnd::Crashed);
    window.handler(WebProcessEnd::Crashed);
    EXPECT_EQ(log.messages(platform::Level::Warn, "velquinor_lib"),
              (std::vector<std::string>{"web süreci sona erdi, açılış sayfası yeniden yükleniyor: çöktü",
                                        "açılış sayfası yüklenemedi: the view is gone",
                                        "web süreci sona erdi, açılış sayfası yeniden yükleniyor: çöktü",
                                        "açılış sayfası yüklenemedi: the view is gone"}));
}

// A failed load of the main frame: the cases the window acts on, and those it leaves.
TEST(LoadFailureRecovery, AFailedLoadLogsOneLineAndGoesBackToTheBootPage) {
    using Kind = platform::WindowEvent::Kind;
    struct Case {
        const char* name;
        platform::WindowEvent event;
        std::vector<std::string> navigated;
        std::vector<std::string> lines;
    };
    const std::string host_failed = "https://nosuch.velquinor.test/oyun";
    // A boot page that fails is not loaded again, since that would send the window straight back
    // to the page that has just failed.
    const Case cases[] = {
        {"a host that does not resolve",
         {.kind = Kind::LoadFailed, .url = host_failed, .reason = "Error resolving host"},
         {boot_page_url()},
         {"oyun sayfası yüklenemedi, açılış sayfası yeniden yükleniyor: " + host_failed +
          " (Error resolving host)"}},
        {"the boot page itself: only logged",
         {.kind = Kind::LoadFailed, .url = boot_page_url(), .reason = "gone"},
         {},
         {"açılış sayfası yüklenemedi: " + boot_page_url() + " (gone)"}},
        {"a committed document is not a failure",
         {.kind = Kind::DocumentCommitted, .url = host_failed},
         {},
         {}},
    };
    for (const Case& c : cases) {
        testing::LogCapture log;
        FakeWindow window;
        auto handler = load_failure_recovery([&window] { return &window; });
        handler(c.event);
        EXPECT_EQ(window.navigated, c.navigated) << c.name;
        EXPECT_EQ(log.messages(platform::Level::Warn, "velquinor_lib"), c.lines) << c.name;
    }
}

TEST(LoadFailureRecovery, APortalThatKeepsFailingEndsInTheOfflineView) {
    testing::LogCapture log;
    FakeWindow window;
    auto handler = load_failure_recovery([&window] { return &window; });
    const platform::WindowEvent failed{.kind = platform::WindowEvent::Kind::LoadFailed,
                                       .url = "https://app.velquinor.test:9/",
                                       .reason = "refused"};
    for (int i = 0; i < 3; ++i) handler(failed);
    EXPECT_EQ(window.navigated,
              (std::vector<std::string>{boot_page_url(), boot_page_url(), offline_view_url()}));
    const auto lines = log.messages(platform::Level::Warn, "velquinor_lib");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2],
              "oyun sayfası bir dakika içinde üç kez yüklenemedi, çevrimdışı görünüm açılıyor: "
              "https://app.velquinor.test:9/ (refused)");
}

TEST(LoadFailureRecovery, NoWindowNoAction) {
    testing::LogCapture log;
    // The cast makes the lambda return a platform::Window*; a bare nullptr would give it the
    // return type std::nullptr_t.
    auto handler = load_failure_recovery([] { return static_cast<platform::Window*>(nullptr); });
    handler(
        {.kind = platform::WindowEvent::Kind::LoadFailed, .url = "https://x.velquinor.test/", .reason = "r"});
    EXPECT_TRUE(log.messages(platform::Level::Warn, "velquinor_lib").empty());
}

}  // namespace
}  // namespace velquinor::window
