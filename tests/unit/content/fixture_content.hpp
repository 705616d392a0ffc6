// Content sets made in a test: files compressed as the packager stores them,
// and the records written while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "packaging.hpp"
#include "platform/log.hpp"
#include "platform/types.hpp"
#include "window/packaged_content.hpp"

namespace velquinor::window::testing {

struct FixtureFile {
    std::string key;
    std::string text;
    std::vector<std::string> script_hashes = {};
};

class FixtureContent {
public:
    explicit FixtureContent(std::initializer_list<FixtureFile> files) {
        for (const auto& f : files) {
            auto compressed = tools::brotli_compress(f.text);
            EXPECT_TRUE(compressed.has_value());
            Owned& o = owned_.emplace_back(
                Owned{f.key, compressed.value_or(""), f.text.size(), f.script_hashes, {}});
            o.hash_views.assign(o.hashes.begin(), o.hashes.end());
        }
        for (const Owned& o : owned_)
            files_.push_back({o.key,
                              {reinterpret_cast<const unsigned char*>(o.data.data()), o.data.size()},
                              o.size,
                              o.hash_views});
    }
    std::span<const PackagedFile> files() const { return files_; }

private:
    struct Owned {
        std::string key, data;
        std::size_t size;
        std::vector<std::string> hashes;
        std::vector<std::string_view> hash_views;
    };
    std::deque<Owned> owned_;  // stable addresses for the views
    std::vector<PackagedFile> files_;
};

struct Record {
    platform::Level level;
    std::string target;
    std::string message;
};

// Collects the records written while it is alive.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) { platform::install_log_sink(sink_); }
    ~LogCapture() { platform::install_log_sink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const {
        std::lock_guard lock(sink_->mutex);
        return sink_->records;
    }
    std::vector<std::string> messages(platform::Level level, std::string_view target) const {
        std::vector<std::string> out;
        for (const Record& r : records())
            if (r.level == level && r.target == target) out.push_back(r.message);
        return out;
    }

private:
    struct Sink : platform::LogSink {
        void write(platform::Level level, std::string_view target,
                   std::string_view message) noexcept override {
            std::lock_guard lock(mutex);
            records.push_back({level, std::string(target), std::string(message)});
        }
        mutable std::mutex mutex;
        std::vector<Record> records;
    };
    std::shared_ptr<Sink> sink_;
};

inline std::string header(const platform::ContentResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return v;
    return {};
}

inline bool has_header(const platform::ContentResponse& r, std::string_view name) {
    for (const auto& [n, v] : r.headers)
        if (n == name) return true;
    return false;
}

}  // namespace velquinor::window::testing
