/*
 * Derives the shell's configuration from two host names and an update key. make_settings fills a
 * record from its arguments, and built_settings does so once with the build's values. The settings
 * page address is joined on request from the stored host and path.
 */
#include "core/settings.hpp"

#include <fmt/format.h>

#include "core/build_values.hpp"

namespace velquinor::core {

namespace {

// The policy of the local pages: seven directives, sources in this order.
std::string make_content_security_policy(std::string_view app, std::string_view root) {
    const std::string web = fmt::format("https://{} https://{}", app, root);
    // {0} is the pair of https origins, {1} the application host and {2} the root host. Remote
    // scripts may come from the application host alone.
    return fmt::format(
        "default-src 'self' ipc: asset: {0}; "
        "connect-src 'self' ipc: asset: {0} wss://{1} wss://{2}; "
        "img-src 'self' data: blob: asset: {0}; "
        "media-src 'self' blob: asset: {0}; "
        "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://{1}; "
        "style-src 'self' 'unsafe-inline'; "
        "font-src 'self' data: asset:",
        web, app, root);
}

}  // namespace

std::string Settings::settings_page_address() const {
    return "https://" + portal_app_host + settings_page_path;
}

Settings make_settings(std::string_view app_host, std::string_view root_host,
                       std::string_view update_pubkey) {
    Settings s;
    s.identity = {.product_name = "Velquinor",
                  .version = build::version,
                  .application_identifier = "com.tarnwick.velquinor"};
    // Copies name and version out of s.identity, so identity has to be filled first.
    s.package = {.name = s.identity.product_name,
                 .version = s.identity.version,
                 .authors = "",
                 .description = "Velquinor: web oyunlarımızı native hızında oynatan kabuk",
                 .library_name = "velquinor"};
    s.portal_app_host = app_host;
    s.portal_root_host = root_host;
    s.settings_page_path = "/settings/security";
    s.content_security_policy = make_content_security_policy(app_host, root_host);
    s.page_api = true;
    // fmt halves doubled braces: {{{{arch}}}} comes out as {{arch}}, a placeholder left in the
    // template. Only the single {} takes the host.
    s.updater.endpoint = fmt::format(
        "https://{}/api/app/velquinor-update?current_version={{{{current_version}}}}&target={{{{target}}}}"
        "&arch={{{{arch}}}}",
        app_host);
    s.updater.pubkey = update_pubkey;
    return s;
}

const Settings& built_settings() {
    // Built on the first call, with initialisation safe across threads; later calls return the
    // same object.
    static const Settings settings =
        make_settings(build::portal_app_host, build::portal_root_host, build::update_pubkey);
    return settings;
}

}  // namespace velquinor::core
