#include "window/main_window.hpp"

#include <string>

#include "platform/facilities.hpp"
#include "platform/log.hpp"
#include "window/navigation_policy.hpp"

namespace velquinor::window {

namespace {

// The navigation hook: the portal and the local pages stay in the window;
// other web addresses go to the system browser, anything else nowhere.
platform::NavigationRule navigation_rule(platform::AppHandle& app, const PolicyHosts& hosts) {
    auto* opener = app.facility_as<platform::OpenerFacility>("opener");
    return {
        .allows =
            [hosts](std::string_view url) { return judge_navigation(url, hosts).verdict == Verdict::Allow; },
        .refuse =
            [hosts, opener](std::string_view url) {
                const Decision decision = judge_navigation(url, hosts);
                if (decision.verdict == Verdict::Allow) return;
                platform::log_warn("{}", warning_line(decision));
                // A failed hand-off leaves no trace beyond the warning.
                if (decision.verdict == Verdict::Browser && opener)
                    (void)opener->open_url(decision.normalised);
            },
    };
}

}  // namespace

Result<platform::Window*> create_main_window(platform::AppHandle& app, PolicyHosts hosts) {
    platform::WindowOptions options;
    options.label = platform::kMainWindowLabel;
    options.url = std::string(kLocalOrigin) + "/";
    options.navigation = navigation_rule(app, hosts);
    options.title = "Velquinor";
    options.width = 1280;
    options.height = 720;
    options.fullscreen = true;
    options.decorations = false;
    return app.create_window(std::move(options));
}

}  // namespace velquinor::window
