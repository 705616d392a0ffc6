#include "platform/navigation_gate.hpp"

#include <algorithm>
#include <array>

namespace velquinor::platform {

namespace {

// Enough for the embeds of one page; the oldest entry goes first.
constexpr std::size_t kMaxProvisional = 64;

}  // namespace

bool NavigationGate::may_wait_for_response(std::string_view url) {
    static constexpr std::array<std::string_view, 5> schemes{"http:", "https:", "data:", "blob:", "about:"};
    return std::ranges::any_of(schemes, [&](std::string_view s) { return url.starts_with(s); });
}

bool NavigationGate::on_navigation(std::string_view url, bool user_gesture) {
    if (!rule_.allows || rule_.allows(url)) return true;
    if (!user_gesture && may_wait_for_response(url)) {
        if (provisional_.size() == kMaxProvisional) provisional_.pop_front();
        provisional_.emplace_back(url);
        return true;
    }
    rule_.refuse(url);
    return false;
}

bool NavigationGate::on_response(std::string_view url, bool main_frame_main_resource) {
    auto it = std::ranges::find(provisional_, url);
    if (it == provisional_.end()) return true;
    provisional_.erase(it);
    if (!main_frame_main_resource) return true;
    rule_.refuse(url);
    return false;
}

}  // namespace velquinor::platform
