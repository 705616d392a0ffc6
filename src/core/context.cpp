/*
 * Turns the settings record into the context that the application is built from, adding the icon,
 * content handler, permission table and local-page test from other modules.
 */
#include "core/context.hpp"

#include "core/icon.hpp"
#include "permissions/table.hpp"
#include "update/build_facts.hpp"
#include "window/content.hpp"
#include "window/navigation_policy.hpp"

namespace velquinor::core {

platform::Context make_context(const Settings& settings) {
    platform::Context context;
    context.identifier = settings.identity.application_identifier;
    context.product_name = settings.identity.product_name;
    context.version = settings.identity.version;
    // The endpoint is a single string in the settings but goes out as a one-element JSON array
    // under "endpoints".
    context.facility_settings = {{"updater",
                                  {{"endpoints", nlohmann::json::array({settings.updater.endpoint})},
                                   {"pubkey", settings.updater.pubkey}}}};
    context.default_window_icon = default_window_icon();
    context.content = window::make_content_handler(settings.content_security_policy);
    context.permissions = permissions::default_table();
    context.page_api = settings.page_api;
    context.is_local_page = [](std::string_view url) { return window::is_local_origin(url); };
    // Without a known installer kind, bundle_type keeps its default value.
    if (auto kind = update::current_installer_kind())
        context.bundle_type = update::installer_kind_name(*kind);
    return context;
}

}  // namespace velquinor::core
