#include "platform/navigation_gate.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace velquinor::platform {

namespace {

// A click counts for its own refusal only: a refusal that comes later than
// this, or beyond the last few clicks, is paced like any other. A redirect is
// blocked at once; one older than this is not the blocked one.
constexpr auto kClickLifetime = std::chrono::seconds(5);
constexpr std::size_t kMaxClicks = 8;

}  // namespace

void NavigationGate::on_user_input() { unused_press_ = clock_(); }

void NavigationGate::on_navigation(std::string_view url, bool user_gesture, bool redirect) {
    if (!(user_gesture || redirect) || !rule_.allows || rule_.allows(url)) return;
    const auto now = clock_();
    if (redirect) redirect_ = {std::string(url), now};
    // A redirect the engine still counts as the player's (a portal's outbound
    // link that redirects) is handed out like the click itself.
    if (!user_gesture) return;
    // The engine counts every navigation a click's handler starts, and those
    // of its timers, as the player's; the player pressed once.
    if (!unused_press_ || now - *unused_press_ > kClickLifetime) return;
    unused_press_.reset();
    if (clicks_.size() == kMaxClicks) clicks_.pop_front();
    clicks_.push_back({std::string(url), now});
}

bool NavigationGate::take_click(std::string_view url, std::chrono::steady_clock::time_point now) {
    std::erase_if(clicks_, [&](const Click& c) { return now - c.at > kClickLifetime; });
    auto it = std::ranges::find(clicks_, url, &Click::url);
    if (it == clicks_.end()) return false;
    clicks_.erase(it);
    return true;
}

bool NavigationGate::on_main_frame_refused(std::string_view reported) {
    if (!rule_.allows) return false;
    const auto now = clock_();
    // A load blocked at a redirect is reported under its first URL, which the
    // rule allows; the address refused is the redirect's. Which one it was
    // only names the URL logged and handed out: the engine has already
    // refused the load by the rule's patterns.
    std::string url(reported);
    if (rule_.allows(url)) {
        if (redirect_.url.empty() || now - redirect_.at > kClickLifetime) return false;
        url = std::exchange(redirect_.url, {});
    }
    // A click goes out at once; anything else only kHandOffInterval after the
    // last hand-off, the clicked ones included.
    const bool clicked = take_click(url, now);
    const bool too_soon = last_hand_off_ && now - *last_hand_off_ < kHandOffInterval;
    if (rule_.refuse(url, clicked || !too_soon ? HandOff::Allowed : HandOff::Withheld)) last_hand_off_ = now;
    return true;
}

std::string main_frame_rule_list(const std::vector<std::string>& allowed_patterns) {
    using nlohmann::json;
    const json top_documents = {{"resource-type", {"document"}}, {"load-context", {"top-frame"}}};
    json rules = json::array();
    json block = top_documents;
    block["url-filter"] = ".*";
    rules.push_back({{"trigger", block}, {"action", {{"type", "block"}}}});
    for (const std::string& pattern : allowed_patterns) {
        json allow = top_documents;
        allow["url-filter"] = pattern;
        allow["url-filter-is-case-sensitive"] = true;
        rules.push_back({{"trigger", allow}, {"action", {{"type", "ignore-previous-rules"}}}});
    }
    return rules.dump();
}

}  // namespace velquinor::platform
