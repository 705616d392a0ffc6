// Collects the log records written while it is alive.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.hpp"

namespace velquinor::testing {

struct Record {
    platform::Level level;
    std::string target;
    std::string message;
    bool operator==(const Record&) const = default;
};

// A sink that keeps every record it is given.
class RecordingSink final : public platform::LogSink {
public:
    void write(platform::Level level, std::string_view target, std::string_view message) noexcept override {
        std::lock_guard lock(mutex_);
        records_.push_back({level, std::string(target), std::string(message)});
    }
    std::vector<Record> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

// Installs a RecordingSink as the process's log sink while it is alive.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<RecordingSink>()) { platform::install_log_sink(sink_); }
    ~LogCapture() { platform::install_log_sink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> records() const { return sink_->records(); }
    // The messages written under `target`, in order.
    std::vector<std::string> messages(std::string_view target) const {
        std::vector<std::string> out;
        for (const Record& r : records())
            if (r.target == target) out.push_back(r.message);
        return out;
    }
    std::vector<std::string> messages(platform::Level level, std::string_view target) const {
        std::vector<std::string> out;
        for (const Record& r : records())
            if (r.level == level && r.target == target) out.push_back(r.message);
        return out;
    }

private:
    std::shared_ptr<RecordingSink> sink_;
};

}  // namespace velquinor::testing
