// The line format of the log.
#include <fmt/format.h>

#include "core/logger.hpp"

namespace velquinor::core {

std::chrono::system_clock::time_point system_now() noexcept { return std::chrono::system_clock::now(); }

namespace {

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The part of the message that goes into a line, and the note of what was
// left out (empty when it goes in whole).
struct Bounded {
    std::string_view kept;
    std::string note;
};

Bounded bounded(std::string_view message) {
    if (message.size() <= kMessageLimit) return {message, {}};
    // A cut just before a continuation byte would split a sequence: back off
    // to the sequence's lead byte (at most three bytes in valid UTF-8).
    std::size_t keep = kMessageLimit;
    for (int i = 0; i < 3 && keep > 0 && is_continuation(message[keep]); ++i) --keep;
    return {message.substr(0, keep), fmt::format("… [+{} bytes cut]", message.size() - keep)};
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point when, platform::Level level,
                        std::string_view target, std::string_view message) {
    // Civil date and time of the UTC instant: no time zone is consulted.
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(when - day)};
    const Bounded text = bounded(message);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}{}\n", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(), target,
                       platform::level_name(level), text.kept, text.note);
}

}  // namespace velquinor::core
