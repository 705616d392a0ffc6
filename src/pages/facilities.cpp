/*
 * Opens URLs, reports system facts, shows notifications and keeps small JSON stores, with state
 * that initialise sets up. Opening a URL or notifying before that returns an error, because the
 * application handle is still null. The link, system and notification facilities also supply page
 * scripts, and the system one fills its script with facts gathered at initialise. A store is read
 * from disk on first use, then served from memory, and set writes the whole store back. get and
 * set hold one mutex throughout, and load and save count on it.
 */
#include "pages/facilities.hpp"

#include <fmt/format.h>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "pages/page_scripts.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"

namespace velquinor::platform {

Result<void> OpenerFacility::initialise(AppHandle& app, const nlohmann::json&) {
    app_ = &app;
    return {};
}

Result<void> OpenerFacility::open_url(std::string_view url) const {
    logf(Level::Debug, target::opener, "opening {}", url);
    if (!app_) return fail("the opener is not initialised");
    return app_->open_with_default_handler(url);
}

std::vector<PageScript> OpenerFacility::page_scripts() const {
    if (!options_.open_links_outside) return {};
    return {{std::string(scripts::link_click), false}};
}

Result<void> OsFacility::initialise(AppHandle&, const nlohmann::json&) {
    info_ = describe_system();
    return {};
}

std::vector<PageScript> OsFacility::page_scripts() const {
    std::string os_type = info_.kind;
    for (char& c : os_type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const nlohmann::json constants = {
        {"eol", info_.eol},
        {"os_type", os_type},
        {"platform", info_.platform},
        {"family", info_.family},
        {"version", info_.version},
        {"arch", info_.arch},
        {"exe_extension", info_.exe_extension},
    };
    std::string source(scripts::os_info);
    const std::string_view marker = "__VELQUINOR_OS__";
    // The marker has to occur in the script, since replace throws when find gives npos. The dump
    // is compact and pure ASCII, so the line ending in `eol` arrives as an escape and not as a raw
    // break, and malformed UTF-8 is replaced where the default handler would throw.
    source.replace(source.find(marker), marker.size(),
                   constants.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    return {{std::move(source), false}};
}

std::vector<PageScript> NotificationFacility::page_scripts() const {
    return {{std::string(scripts::notification), false}};
}

Result<void> NotificationFacility::initialise(AppHandle& app, const nlohmann::json&) {
    app_ = &app;
    app_id_ = app.context().identifier;
    return {};
}

Result<void> NotificationFacility::notify(std::string_view title, std::string_view body) const {
    if (!app_) return fail("the notification facility is not initialised");
    return app_->show_notification(app_id_, title, body);
}

Result<void> StoreFacility::initialise(AppHandle& app, const nlohmann::json&) {
    // The folder is created when a store is first saved, so a read-only data
    // folder does not stop start-up for a facility only pages use.
    dir_ = app.data_dir() + "/stores";
    return {};
}

namespace {

bool valid_store_name(std::string_view name) {
    if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
    return true;
}

}  // namespace

Result<nlohmann::json*> StoreFacility::load(std::string_view store) {
    // Store names become file names: only plain names, never a path.
    if (!valid_store_name(store)) return fail(fmt::format("invalid store name `{}`", store));
    // A map keeps its elements in place when others are added, so the pointer handed out stays
    // valid after later loads.
    if (auto it = stores_.find(store); it != stores_.end()) return &it->second;
    nlohmann::json data = nlohmann::json::object();
    std::ifstream in(dir_ + "/" + std::string(store) + ".json");
    if (in) {
        // Without exceptions a malformed file parses to a discarded value. That is no object, so
        // it becomes an empty store, as a top-level array does.
        data = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
        if (!data.is_object()) data = nlohmann::json::object();
    }
    return &stores_.emplace(std::string(store), std::move(data)).first->second;
}

Result<void> StoreFacility::save(std::string_view store, const nlohmann::json& data) {
    if (auto made = create_private_dirs(dir_); !made) return made;
    const std::string path = dir_ + "/" + std::string(store) + ".json";
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << data.dump();
        if (!out) return fail(fmt::format("cannot write {}", temp));
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) return fail(fmt::format("cannot replace {}: {}", path, ec.message()));
    return {};
}

Result<nlohmann::json> StoreFacility::get(std::string_view store, std::string_view key) {
    std::lock_guard lock(mutex_);
    auto data = load(store);
    if (!data) return Unexpected(data.error());
    auto it = (*data)->find(key);
    // The value is copied out while the lock is held. An absent key and a stored null both answer
    // null.
    return it == (*data)->end() ? nlohmann::json() : *it;
}

Result<void> StoreFacility::set(std::string_view store, std::string_view key, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    auto data = load(store);
    if (!data) return Unexpected(data.error());
    (**data)[std::string(key)] = std::move(value);
    return save(store, **data);
}

}  // namespace velquinor::platform
