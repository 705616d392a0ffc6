// Carries out the window's navigation rule on what the engine reports.
//
// The engine asks about a navigation before it starts, but at that point it
// does not say whether the navigation is the main frame's or an embedded
// frame's: an iframe's loads look exactly like top-level ones. Only the later
// response tells. Embedded frames are left to the engine, so:
//   - an allowed URL goes ahead;
//   - a refused URL the user clicked is refused at once (a click inside an
//     embed then opens in the browser, which is what a player wants);
//   - a refused http, https, data, blob or about URL without a click goes ahead
//     provisionally and is refused as soon as the main frame is seen loading
//     it: a redirect to it, its response turning out to be the main frame's
//     main resource, or the main frame's load of it failing;
//   - any other refused URL is refused at once, whatever the frame.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace velquinor::platform {

struct NavigationRule {
    // Whether `url` may load in the window (no side effects).
    std::function<bool(std::string_view url)> allows;
    // Carries out a refusal of `url` (log it, hand it out).
    std::function<void(std::string_view url)> refuse;
};

class NavigationGate {
public:
    explicit NavigationGate(NavigationRule rule) : rule_(std::move(rule)) {}

    // Before a navigation starts: true lets it go ahead.
    bool on_navigation(std::string_view url, bool user_gesture);
    // When a response arrives: true lets it load.
    bool on_response(std::string_view url, bool main_frame_main_resource);
    // When the main frame is seen loading `url` (started, redirected, failed):
    // false means the load must be stopped and its error page kept away.
    bool on_main_frame_load(std::string_view url) { return on_response(url, true); }

private:
    static bool may_wait_for_response(std::string_view url);

    NavigationRule rule_;
    std::deque<std::string> provisional_;  // refused URLs let through until their response
};

}  // namespace velquinor::platform
