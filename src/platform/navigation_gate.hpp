// Carries out the window's navigation rule on what the engine reports.
//
// The engine cannot say, when it asks about a navigation, whether the main
// frame or an embedded frame makes it. So nothing is judged there. Instead the
// main frame alone is kept to the rule, in two ways that never look at frames:
//   - every top-level load that goes to the network is checked by the engine
//     itself against the rule's URL patterns before its request is sent (a
//     click, a script, a form, a redirect at any hop, a load the shell starts);
//     a blocked one is reported here;
//   - a main-frame navigation that sends no request (about:, data:, blob:, ...)
//     is stopped by a script of the shell's own in the main frame and reported
//     here.
// Embedded frames are left to the engine. The verdict is the rule's alone: a
// pure function of the URL. What the gate adds is the pace of hand-offs: a
// refused web address goes to the system browser at once when the player
// clicked it, and otherwise at most once per kHandOffInterval after the last
// hand-off, so that a page cannot flood the desktop with browser windows. One
// press of the player's is one hand-off: a page that navigates many times
// from one click (the engine marks them all as the player's) gets the first.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velquinor::platform {

// Whether a refusal may hand its URL to the system browser.
enum class HandOff {
    Allowed,
    Withheld,  // too soon after the last hand-off the player did not ask for
};

struct NavigationRule {
    // Whether `url` may load in the main frame (no side effects).
    std::function<bool(std::string_view url)> allows;
    // Carries out a refusal of `url` (log it, hand it out if allowed); returns
    // whether the URL went to the system browser.
    std::function<bool(std::string_view url, HandOff hand_off)> refuse;
    // The same rule as patterns of the URLs the main frame may load (the
    // engine's regular-expression subset, matched case-sensitively against its
    // serialised URL). Empty with an empty `allows`: nothing is blocked.
    std::vector<std::string> main_frame_patterns;
    // The longest address `allows` may allow, in bytes; 0 for no limit. A
    // main-frame navigation to a longer one is stopped before it starts and
    // reported cut to max_url_bytes + 1, so that it is never copied whole.
    // Navigations of any frame to addresses over kMaxFrameUrlBytes are not
    // started either.
    std::size_t max_url_bytes = 0;
};

// No browser loads an address longer than this (2 MiB).
inline constexpr std::size_t kMaxFrameUrlBytes = 2 * 1024 * 1024;

class NavigationGate {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kHandOffInterval{2000};

    explicit NavigationGate(NavigationRule rule, Clock clock = &std::chrono::steady_clock::now)
        : rule_(std::move(rule)), clock_(std::move(clock)) {}

    // The player pressed a mouse button, a key or the screen in the window.
    void on_user_input();

    // Any frame is about to navigate, or to follow a server redirect (nothing
    // is decided here). A click on a refused address is remembered so that its
    // refusal is handed out at once, when it is the first since the player's
    // last press; so is a redirect to one, because a load blocked at a
    // redirect is reported under the URL it started from.
    void on_navigation(std::string_view url, bool user_gesture, bool redirect = false);

    // The main frame was kept from loading `url` (or from a redirect of a load
    // of `url`): carries out the refusal. Returns false, doing nothing, when
    // neither `url` nor a redirect just before is refused by the rule.
    bool on_main_frame_refused(std::string_view url);

private:
    struct Click {
        std::string url;
        std::chrono::steady_clock::time_point at;
    };
    bool take_click(std::string_view url, std::chrono::steady_clock::time_point now);

    NavigationRule rule_;
    Clock clock_;
    std::deque<Click> clicks_;  // recent clicks on refused addresses, oldest first
    Click redirect_;            // the last redirect to a refused address
    std::optional<std::chrono::steady_clock::time_point> unused_press_;  // the player's last, not yet used
    std::optional<std::chrono::steady_clock::time_point> last_hand_off_;
};

// The engine's content rule list (JSON) that blocks every top-level document
// load except those matching one of `allowed_patterns`. Embedded frames and
// sub-resources are not touched.
std::string main_frame_rule_list(const std::vector<std::string>& allowed_patterns);

}  // namespace velquinor::platform
