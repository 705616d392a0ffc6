#include "window/main_window.hpp"

#include <string>

#include "core/logger.hpp"
#include "core/settings.hpp"
#include "platform/facilities.hpp"
#include "platform/types.hpp"
#include "window/navigation_policy.hpp"
#include "window/navigation_rules.hpp"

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
            [hosts, opener](std::string_view url, platform::HandOff hand_off) {
                const Decision decision = judge_navigation(url, hosts);
                if (decision.verdict == Verdict::Allow) return false;
                if (decision.verdict == Verdict::Browser && hand_off == platform::HandOff::Withheld) {
                    core::log_warn("{}{}", kHandOffWithheldWarning, decision.normalised);
                    return false;
                }
                core::log_warn("{}", warning_line(decision));
                if (decision.verdict != Verdict::Browser) return false;
                // A failed hand-off leaves no trace beyond the warning.
                if (opener) (void)opener->open_url(decision.normalised);
                return true;
            },
        .main_frame_patterns = main_frame_url_patterns(hosts),
    };
}

// The shell downloads nothing; a page that tries is noted once.
void download_cancelled(std::string_view url) {
    core::log_warn("{}{}", kDownloadRefusedWarning, judge_navigation(url, {}).normalised);
}

}  // namespace

Result<platform::Window*> create_main_window(platform::AppHandle& app) {
    platform::WindowOptions options;
    options.label = kMainWindowLabel;
    options.url = std::string(platform::kContentOrigin) + "/";
    options.navigation = navigation_rule(app);
    options.download_cancelled = &download_cancelled;
    options.title = "Velquinor";
    options.width = 1280;
    options.height = 720;
    options.fullscreen = true;
    options.decorations = false;
    return app.create_window(std::move(options));
}

}  // namespace velquinor::window
