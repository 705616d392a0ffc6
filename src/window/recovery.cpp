/*
 * Brings the window back to a local page after its web process ends, a page commits "about:blank",
 * or a load fails. Each of the three handlers keeps its own RecoveryPlan, so failures of different
 * kinds are never added together. A handler filters its event, asks the plan for the next page,
 * logs a warning and navigates through go_back().
 */
#include "window/recovery.hpp"

#include <memory>

#include "platform/log.hpp"
#include "window/navigation_policy.hpp"

namespace velquinor::window {

// Times must not run backwards, since expiry looks only at the oldest entry. A failure exactly
// kFailureWindow old no longer counts. The history isn't cleared on OfflineView, so further
// failures keep giving it until enough old ones expire. With a threshold of 3 and a window of 60
// s, failures at 0, 20 and 40 s give OfflineView at 40; one at 65 s still does, as 20 and 40
// remain.
Recovery RecoveryPlan::on_failure(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= kFailureWindow) recent_.pop_front();
    recent_.push_back(now);
    return recent_.size() >= static_cast<std::size_t>(kFailuresBeforeOffline) ? Recovery::OfflineView
                                                                              : Recovery::BootPage;
}

std::string boot_page_url() {
    std::string url(kLocalOrigin);
    url += '/';
    return url;
}

// Same document as the boot page, told apart only by the fragment, so is_local_origin() holds for
// both.
std::string offline_view_url() { return boot_page_url() + "#cevrimdisi"; }

std::string_view end_reason(platform::WebProcessEnd end) noexcept {
    switch (end) {
        case platform::WebProcessEnd::Crashed:
            return "çöktü";
        case platform::WebProcessEnd::MemoryLimit:
            return "bellek sınırını aştı";
        case platform::WebProcessEnd::Unresponsive:
            return "10 saniye yanıt vermedi, sonlandırıldı";
        case platform::WebProcessEnd::Ended:
            return "sonlandırıldı";
    }
    return "bilinmeyen neden";
}

namespace {

// The window and its full-screen state stay as they are; only the page is new.
void go_back(platform::Window& window, Recovery next) {
    if (auto loaded = window.navigate(next == Recovery::BootPage ? boot_page_url() : offline_view_url());
        !loaded)
        platform::log_warn("açılış sayfası yüklenemedi: {}", loaded.error().text);
}

}  // namespace

void attach_recovery(platform::Window& window) {
    // Shared so that copies of the callback count into one history.
    auto plan = std::make_shared<RecoveryPlan>();
    window.on_web_process_end([&window, plan](platform::WebProcessEnd end) {
        const Recovery next = plan->on_failure(RecoveryPlan::Clock::now());
        if (next == Recovery::BootPage) {
            platform::log_warn("web süreci sona erdi, açılış sayfası yeniden yükleniyor: {}",
                               end_reason(end));
        } else {
            platform::log_warn(
                "web süreci bir dakika içinde üç kez sona erdi, çevrimdışı görünüm açılıyor: {}",
                end_reason(end));
        }
        go_back(window, next);
    });
}

bool leaves_the_player_on_nothing(std::string_view committed_url) noexcept {
    return committed_url == "about:blank";
}

platform::WindowEventHandler stranding_recovery(platform::AppHandle& app) {
    auto plan = std::make_shared<RecoveryPlan>();
    return [&app, plan](const platform::WindowEvent& event) {
        if (event.kind != platform::WindowEvent::Kind::DocumentCommitted || event.own_navigation ||
            !leaves_the_player_on_nothing(event.url))
            return;
        // Looked up per event because create_main_window() builds this handler before the window
        // exists. Without a window, nothing is counted.
        platform::Window* window = app.window(platform::kMainWindowLabel);
        if (!window) return;
        platform::log_warn("{}{}", kStrandedWarning, event.url);
        const Recovery next = plan->on_failure(RecoveryPlan::Clock::now());
        go_back(*window, next);
    };
}

platform::WindowEventHandler load_failure_recovery(WindowLookup lookup) {
    auto plan = std::make_shared<RecoveryPlan>();
    return [lookup = std::move(lookup), plan](const platform::WindowEvent& event) {
        if (event.kind != platform::WindowEvent::Kind::LoadFailed) return;
        platform::Window* window = lookup ? lookup() : nullptr;
        if (!window) return;
        // Both recovery pages are on the local origin, so navigating again here could loop on the
        // same failure; it is logged and not counted.
        if (is_local_origin(event.url)) {
            platform::log_warn("açılış sayfası yüklenemedi: {} ({})", event.url, event.reason);
            return;
        }
        const Recovery next = plan->on_failure(RecoveryPlan::Clock::now());
        platform::log_warn("{}{} ({})",
                           next == Recovery::BootPage ? kLoadFailedWarning : kLoadFailedOfflineWarning,
                           event.url, event.reason);
        go_back(*window, next);
    };
}

}  // namespace velquinor::window
