#include "window/main_window.hpp"

#include <string>

#include "pages/facilities.hpp"
#include "platform/log.hpp"
#include "url/text_tools.hpp"
#include "window/navigation_policy.hpp"
#include "window/navigation_rules.hpp"
#include "window/recovery.hpp"

namespace velquinor::window {

namespace {

// The navigation hook: the portal and the local pages stay in the window;
// other web addresses go to the system browser, anything else nowhere.
platform::NavigationRule navigation_rule(platform::AppHandle& app, const PolicyHosts& hosts) {
    auto* opener = app.facility_as<platform::OpenerFacility>("opener");
    return {
        .allows =
            [hosts](std::string_view url) {
                return url.size() <= kMaxUrlBytes && judge_navigation(url, hosts).verdict == Verdict::Allow;
            },
        .refuse =
            [hosts, opener](std::string_view url, platform::HandOff hand_off) {
                if (url.size() > kMaxUrlBytes) {
                    // Logged as it came (the logger cuts a long line), never parsed.
                    platform::log_warn("{}{}", kTooLongWarning, url::escape_controls(url));
                    return false;
                }
                const Decision decision = judge_navigation(url, hosts);
                if (decision.verdict == Verdict::Allow) return false;
                if (decision.verdict == Verdict::Browser && hand_off == platform::HandOff::Withheld) {
                    platform::log_warn("{}{}", kHandOffWithheldWarning, decision.normalised);
                    return false;
                }
                platform::log_warn("{}", warning_line(decision));
                if (decision.verdict != Verdict::Browser) return false;
                // A failed hand-off leaves no trace beyond the warning.
                if (opener) (void)opener->open_url(decision.normalised);
                return true;
            },
        .main_frame_patterns = main_frame_url_patterns(hosts),
        .max_url_bytes = kMaxUrlBytes,
    };
}

// The shell downloads nothing; a page that tries is noted once.
void download_cancelled(std::string_view url) {
    platform::log_warn("{}{}", kDownloadRefusedWarning, judge_navigation(url, {}).normalised);
}

}  // namespace

Result<platform::Window*> create_main_window(platform::AppHandle& app, PolicyHosts hosts) {
    platform::WindowOptions options;
    options.label = platform::kMainWindowLabel;
    options.url = std::string(kLocalOrigin) + "/";
    options.navigation = navigation_rule(app, hosts);
    options.download_cancelled = &download_cancelled;
    auto stranded = stranding_recovery(app);
    auto failed = load_failure_recovery([&app] { return app.window(platform::kMainWindowLabel); });
    options.events = [stranded, failed](const platform::WindowEvent& event) {
        stranded(event);
        failed(event);
    };
    options.title = "Velquinor";
    options.width = 1280;
    options.height = 720;
    options.fullscreen = true;
    options.decorations = false;
    return app.create_window(std::move(options));
}

}  // namespace velquinor::window
