/*
 * Keeps the updater settings read at start-up and combines them with this build's facts each time
 * an Updater is asked for.
 */
#include "update/facility.hpp"

namespace velquinor::update {

Result<void> UpdaterFacility::initialise(platform::AppHandle&, const nlohmann::json& settings) {
    auto config = read_updater_config(settings);
    if (!config) return Unexpected(config.error());
    // Stored only after a successful read, so a rejected block leaves config_ as it was; build()
    // reads this value, so initialise comes first.
    config_ = std::move(*config);
    return {};
}

Result<Updater> UpdaterFacility::build(std::string_view current_version,
                                       std::string_view product_name) const {
    auto target = current_target();
    if (!target) return Unexpected(target.error());
    auto arch = current_arch();
    if (!arch) return Unexpected(arch.error());
    return build_updater(config_, current_version, product_name,
                         BuildFacts{*target, *arch, current_installer_kind()}, current_program_path());
}

std::unique_ptr<platform::Facility> make_updater_facility() { return std::make_unique<UpdaterFacility>(); }

}  // namespace velquinor::update
