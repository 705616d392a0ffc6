#include "platform/log.hpp"

#include <atomic>

namespace velquinor::platform {

namespace {

// The installed sink. Readers take their own reference, so a sink replaced
// while another thread writes to it lives until that write is done.
std::atomic<std::shared_ptr<LogSink>> g_sink;

// With no sink nothing is written, so only the most severe level is let
// through to the (cheap) drop in log().
std::atomic<Level> g_max_level{Level::Error};

}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "TRACE";
}

void install_log_sink(std::shared_ptr<LogSink> sink) noexcept {
    const Level max = sink ? sink->max_level() : Level::Error;
    g_sink.store(std::move(sink));
    g_max_level.store(max);
}

bool log_sink_installed() noexcept { return g_sink.load() != nullptr; }

Level max_log_level() noexcept { return g_max_level.load(std::memory_order_relaxed); }

void log(Level level, std::string_view target, std::string_view message) noexcept {
    if (const std::shared_ptr<LogSink> sink = g_sink.load()) sink->write(level, target, message);
}

void log_startup_finished() noexcept {
    if (const std::shared_ptr<LogSink> sink = g_sink.load()) sink->startup_finished();
}

}  // namespace velquinor::platform
