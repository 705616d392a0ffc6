// The line format of the log.
#include <fmt/format.h>

#include "core/logger.hpp"

namespace velquinor::core {

std::chrono::system_clock::time_point system_now() noexcept { return std::chrono::system_clock::now(); }

std::string format_line(std::chrono::system_clock::time_point when, platform::Level level,
                        std::string_view target, std::string_view message) {
    // Civil date and time of the UTC instant: no time zone is consulted.
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(when - day)};
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(), target,
                       platform::level_name(level), message);
}

}  // namespace velquinor::core
