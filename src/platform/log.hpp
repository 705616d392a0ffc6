// The process-wide log entry point. Every component, ours and the platform's,
// writes records here; the logger facility installs the sink that formats them
// and writes them to its outputs. Before a sink is installed records are dropped.
#pragma once

#include <format>
#include <memory>
#include <string_view>

namespace velquinor::platform {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level) noexcept;

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(Level level, std::string_view target, std::string_view message) noexcept = 0;
};

// Installs the sink for the rest of the process; a later call replaces it.
void install_log_sink(std::shared_ptr<LogSink> sink) noexcept;

// The highest level any installed sink wants; records above it are not formatted.
Level max_log_level() noexcept;

void log(Level level, std::string_view target, std::string_view message) noexcept;

template <class... Args>
void logf(Level level, std::string_view target, std::format_string<Args...> fmt, Args&&... args) noexcept {
    if (level > max_log_level()) return;
    try {
        log(level, target, std::format(fmt, std::forward<Args>(args)...));
    } catch (...) {
        // Formatting can only fail on allocation; a lost record is not worth a crash.
    }
}

// Targets of the platform's own records.
namespace target {
inline constexpr std::string_view app = "velquinor_platform::app";
inline constexpr std::string_view window = "velquinor_platform::window";
inline constexpr std::string_view content = "velquinor_platform::content";
inline constexpr std::string_view tray = "velquinor_platform::tray";
inline constexpr std::string_view opener = "velquinor_platform::opener";
inline constexpr std::string_view updater = "velquinor_platform::updater";
}  // namespace target

}  // namespace velquinor::platform
