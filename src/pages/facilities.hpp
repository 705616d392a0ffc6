// The platform's stock facilities besides the logger and the updater: the URL
// opener, operating-system information, notifications and the key-value store.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/app.hpp"
#include "platform/system.hpp"

namespace velquinor::platform {

class OpenerFacility final : public Facility {
public:
    struct Options {
        // Clicked links outside the shell go to the default handler instead of the window.
        bool open_links_outside = false;
    };
    explicit OpenerFacility(Options options) : options_(options) {}

    std::string_view name() const noexcept override { return "opener"; }
    Result<void> initialise(AppHandle& app, const nlohmann::json&) override;

    bool opens_links_outside() const noexcept { return options_.open_links_outside; }
    std::vector<PageScript> page_scripts() const override;
    Result<void> open_url(std::string_view url) const;

private:
    Options options_;
    AppHandle* app_ = nullptr;
};

using OsInfo = SystemInfo;

class OsFacility final : public Facility {
public:
    std::string_view name() const noexcept override { return "os"; }
    Result<void> initialise(AppHandle&, const nlohmann::json&) override;
    const OsInfo& info() const noexcept { return info_; }
    std::vector<PageScript> page_scripts() const override;

private:
    OsInfo info_;
};

class NotificationFacility final : public Facility {
public:
    std::string_view name() const noexcept override { return "notification"; }
    Result<void> initialise(AppHandle& app, const nlohmann::json&) override;
    Result<void> notify(std::string_view title, std::string_view body) const;
    std::vector<PageScript> page_scripts() const override;

private:
    AppHandle* app_ = nullptr;
    std::string app_id_;
};

// String-keyed JSON values kept in files under the application's data folder.
class StoreFacility final : public Facility {
public:
    std::string_view name() const noexcept override { return "store"; }
    Result<void> initialise(AppHandle& app, const nlohmann::json&) override;

    Result<nlohmann::json> get(std::string_view store, std::string_view key);
    Result<void> set(std::string_view store, std::string_view key, nlohmann::json value);

private:
    Result<nlohmann::json*> load(std::string_view store);
    Result<void> save(std::string_view store, const nlohmann::json& data);

    std::mutex mutex_;
    std::string dir_;
    std::map<std::string, nlohmann::json, std::less<>> stores_;
};

OsInfo read_os_info();

}  // namespace velquinor::platform
