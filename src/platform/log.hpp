// The process-wide log entry point. Every component, ours and the platform's,
// writes records here; the logger facility installs the sink that formats them
// and writes them to its outputs. Before a sink is installed records are dropped.
#pragma once

#include <fmt/format.h>
#include <memory>
#include <string_view>

namespace velquinor::platform {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level) noexcept;

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(Level level, std::string_view target, std::string_view message) noexcept = 0;
    // The most detailed level this sink writes; records above it are not formatted.
    virtual Level max_level() const noexcept { return Level::Trace; }
    // The process's start-up is over (its first page load has ended): what is
    // written from now on may come from a page.
    virtual void startup_finished() noexcept {}
};

// Installs the sink for the rest of the process; a later call replaces it, and
// nullptr removes it. Safe to call while other threads log.
void install_log_sink(std::shared_ptr<LogSink> sink) noexcept;

// Whether a sink is installed (records written now reach an output).
bool log_sink_installed() noexcept;

// The highest level any installed sink wants; records above it are not formatted.
Level max_log_level() noexcept;

void log(Level level, std::string_view target, std::string_view message) noexcept;

// Tells the installed sink that start-up is over.
void log_startup_finished() noexcept;

template <class... Args>
void logf(Level level, std::string_view target, fmt::format_string<Args...> pattern,
          Args&&... args) noexcept {
    if (level > max_log_level()) return;
    try {
        log(level, target, fmt::format(pattern, std::forward<Args>(args)...));
    } catch (...) {
        // Formatting can only fail on allocation; a lost record is not worth a crash.
    }
}

// Targets of the records.
namespace target {
// Every record of the shell's own code.
inline constexpr std::string_view shell = "velquinor_lib";
// The platform's own records.
inline constexpr std::string_view app = "velquinor_platform::app";
inline constexpr std::string_view window = "velquinor_platform::window";
inline constexpr std::string_view content = "velquinor_platform::content";
inline constexpr std::string_view tray = "velquinor_platform::tray";
inline constexpr std::string_view opener = "velquinor_platform::opener";
inline constexpr std::string_view updater = "velquinor_platform::updater";
inline constexpr std::string_view log = "velquinor_platform::log";
}  // namespace target

// The shell's own code writes only these two levels, always with target::shell.
template <class... Args>
void log_info(fmt::format_string<Args...> pattern, Args&&... args) noexcept {
    logf(Level::Info, target::shell, pattern, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(fmt::format_string<Args...> pattern, Args&&... args) noexcept {
    logf(Level::Warn, target::shell, pattern, std::forward<Args>(args)...);
}

}  // namespace velquinor::platform
