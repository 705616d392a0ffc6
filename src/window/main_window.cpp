#include "window/main_window.hpp"

#include <string>

#include "core/logger.hpp"
#include "core/settings.hpp"
#include "platform/facilities.hpp"
#include "platform/types.hpp"
#include "window/navigation_policy.hpp"

namespace velquinor::window {

namespace {

// The navigation hook: the portal and the local pages stay in the window;
// other web addresses go to the system browser, anything else nowhere.
platform::NavigationRule navigation_rule(platform::AppHandle& app) {
    const core::Settings& settings = core::built_settings();
    PolicyHosts hosts{.app_host = settings.portal_app_host, .root_host = settings.portal_root_host};
    auto* opener = app.facility_as<platform::OpenerFacility>("opener");
    return {
        .allows =
            [hosts](std::string_view url) { return judge_navigation(url, hosts).verdict == Verdict::Allow; },
        .refuse =
            [hosts, opener](std::string_view url) {
                const Decision decision = judge_navigation(url, hosts);
                if (decision.verdict == Verdict::Allow) return;
                core::log_warn("{}", warning_line(decision));
                // A failed hand-off leaves no trace beyond the warning.
                if (decision.verdict == Verdict::Browser && opener)
                    (void)opener->open_url(decision.normalised);
            },
    };
}

}  // namespace

Result<platform::Window*> create_main_window(platform::AppHandle& app) {
    platform::WindowOptions options;
    options.label = kMainWindowLabel;
    options.url = std::string(platform::kContentOrigin) + "/";
    options.navigation = navigation_rule(app);
    options.title = "Velquinor";
    options.width = 1280;
    options.height = 720;
    options.fullscreen = true;
    options.decorations = false;
    return app.create_window(std::move(options));
}

}  // namespace velquinor::window
