// The update check: the updater's settings, the instance built from them, and
// the check that asks the endpoints, reads the manifest and decides.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result/result.hpp"
#include "update/build_facts.hpp"
#include "update/http.hpp"
#include "update/manifest.hpp"
#include "update/rfc3339.hpp"
#include "update/semver.hpp"

namespace velquinor::update {

// The "updater" settings block: {"endpoints": [template, ...], "pubkey": text,
// "allowDowngrades": bool}.
struct UpdaterConfig {
    std::vector<std::string> endpoints;  // URL templates, as the URL parser wrote them
    std::string pubkey;                  // kept for package verification, which this shell never does
    bool allow_downgrades = false;
};

// Reads and checks the block; every endpoint must be an https URL.
Result<UpdaterConfig> read_updater_config(const nlohmann::json& block);

// Says whether the manifest's version is wanted over the current one.
using VersionComparator = std::function<bool(const Version& current, const Manifest& manifest)>;

// Built for one check and not changed afterwards.
struct Updater {
    UpdaterConfig config;
    std::vector<std::string> endpoints;
    Version current_version;
    std::string product_name;
    std::optional<std::string> target_override;  // replaces the target name; exact platform key
    std::string target;
    std::string arch;
    std::optional<InstallerKind> installer;
    Headers headers;
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    bool no_proxy = false;
    VersionComparator comparator;        // unset: plain precedence
    std::filesystem::path extract_path;  // the program's folder
};

// The running program's path, or the system's reason why it cannot be read.
Result<std::filesystem::path> current_program_path();

// Builds an instance from the settings and the build's facts.
Result<Updater> build_updater(const UpdaterConfig& config, std::string_view current_version,
                              std::string_view product_name, const BuildFacts& facts,
                              const Result<std::filesystem::path>& program_path);

// The User-Agent of every update request: the facility's name and version.
inline constexpr std::string_view kUserAgent = "velquinor-updater/1.0.0";

// Substitutes the template variables into one endpoint and parses the result;
// the failure carries the URL parser's message.
Result<std::string> endpoint_url(std::string_view endpoint, const Version& current, std::string_view target,
                                 std::string_view arch, std::string_view installer);

// Picks the download entry for this machine from a manifest, logging each
// platform key it looks for.
Result<PlatformEntry> choose_download(const Updater& updater, const Manifest& manifest);

// What a check found when the announced version is wanted.
struct UpdateRecord {
    Version version;  // as announced, in canonical form
    Version current_version;
    std::optional<DateTime> pub_date;
    std::optional<std::string> notes;
    std::string target;
    std::string download_url;
    std::string signature;
    nlohmann::json raw;  // the manifest as received
};

// Asks the endpoints in order. No value: no update.
Result<std::optional<UpdateRecord>> check(const Updater& updater, const Transport& transport = https_get);

}  // namespace velquinor::update
