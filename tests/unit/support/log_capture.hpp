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

}  // namespace velquinor::testing
