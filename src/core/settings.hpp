// The settings record: the shell's fixed configuration, compiled in. The two
// portal hosts come from the build (VELQUINOR_PORTAL_APP_HOST and
// VELQUINOR_PORTAL_ROOT_HOST); every value that names them is derived here.
#pragma once

#include <string>
#include <string_view>

namespace velquinor::core {

struct Identity {
    std::string product_name;            // "Velquinor"
    std::string version;                 // "0.1.0"
    std::string application_identifier;  // "com.tarnwick.velquinor"
};

struct PackageInfo {
    std::string name;
    std::string version;
    std::string authors;
    std::string description;
    std::string library_name;
};

struct UpdaterSettings {
    std::string endpoint;  // URL template with {{current_version}}, {{target}}, {{arch}}
    std::string pubkey;    // Base64 of the minisign public key file
};

struct Settings {
    Identity identity;
    PackageInfo package;
    std::string portal_app_host;
    std::string portal_root_host;
    std::string settings_page_path;  // "/settings/security"
    std::string content_security_policy;
    bool page_api = true;
    UpdaterSettings updater;

    // "https://" + application host + settings page path.
    std::string settings_page_address() const;
};

// Derives the whole record from the two portal hosts and the update key.
Settings make_settings(std::string_view app_host, std::string_view root_host, std::string_view update_pubkey);

// The record this shell was built with.
const Settings& built_settings();

}  // namespace velquinor::core
