// The self-update facility, registered under the name "updater": it checks its
// settings block when the application is built and builds updater instances
// from it afterwards.
#pragma once

#include <memory>
#include <string_view>

#include "platform/app.hpp"
#include "update/updater.hpp"

namespace velquinor::update {

class UpdaterFacility final : public platform::Facility {
public:
    static constexpr std::string_view kName = "updater";

    std::string_view name() const noexcept override { return kName; }
    // Fails, and so stops start-up, on a block that is not valid, among others
    // on an endpoint that is not https.
    Result<void> initialise(platform::AppHandle& app, const nlohmann::json& settings) override;

    // A fresh instance for one check, with this build's facts.
    Result<Updater> build(std::string_view current_version, std::string_view product_name) const;

private:
    UpdaterConfig config_;
};

std::unique_ptr<platform::Facility> make_updater_facility();

}  // namespace velquinor::update
