// Fuzz target for the log line formatter, with any instant, level, target and
// message bytes. Properties:
//  - the line is "[date][time][target][LEVEL] " + the message + "\n", with
//    the message as it came (no byte of it is read as formatting), or, for
//    a message longer than the limit, its front up to the limit (less the
//    bytes of a UTF-8 sequence the limit would split) and "… [+N bytes cut]";
//  - the date and time read back (by a separate civil-calendar computation) to
//    the instant, cut to the second: a round trip;
//  - nothing crashes, leaks or reads out of bounds (the sanitizers).
// Input: 8 bytes of nanoseconds since 1970 (an int64, so 1677 to 2262, less a
// day at either end), one byte for the level, one for the target, the rest is
// the message.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "core/logger.hpp"
#include "fuzz_check.hpp"

namespace {

using velquinor::fuzz::check;
namespace platform = velquinor::platform;

constexpr std::string_view kTargets[] = {"velquinor_lib", platform::target::app, platform::target::content,
                                         platform::target::log, ""};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A run of exactly `width` digits at `at`, or -1.
int number_at(std::string_view line, std::size_t at, std::size_t width) {
    if (line.size() < at + width) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (line[i] < '0' || line[i] > '9') return -1;
        value = value * 10 + (line[i] - '0');
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 10) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::int64_t nanoseconds;
    std::memcpy(&nanoseconds, data, sizeof nanoseconds);
    // Instants within a day of the clock's ends are left out: the clock cannot
    // give them, and the day arithmetic of <chrono> overflows there.
    constexpr std::int64_t kDay = 86400LL * 1000000000LL;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() - kDay;
    nanoseconds = std::clamp(nanoseconds, -kMax, kMax);
    const auto level = static_cast<platform::Level>(1 + data[8] % 5);
    const std::string_view target = kTargets[data[9] % std::size(kTargets)];
    const std::string_view message = input.substr(10);
    const std::chrono::system_clock::time_point when{
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(nanoseconds))};

    const std::string line = velquinor::core::format_line(when, level, target, message);

    // "[YYYY-MM-DD][hh:mm:ss" is 21 bytes.
    const std::string head =
        "][" + std::string(target) + "][" + std::string(platform::level_name(level)) + "] ";
    // The message's bytes that reach the line, and the note behind them.
    std::size_t kept = message.size();
    std::string note;
    if (message.size() > velquinor::core::kMessageLimit) {
        kept = velquinor::core::kMessageLimit;
        for (int i = 0; i < 3 && (static_cast<unsigned char>(message[kept]) & 0xC0) == 0x80; ++i) --kept;
        note = "… [+" + std::to_string(message.size() - kept) + " bytes cut]";
    }
    check(line.size() == 21 + head.size() + kept + note.size() + 1, "the line has the wrong length", input,
          line);
    check(line.compare(21, head.size(), head) == 0, "target or level not in place", input, line);
    check(line.compare(21 + head.size(), kept, message.substr(0, kept)) == 0,
          "the message is not kept as it is", input, line);
    check(line.compare(21 + head.size() + kept, note.size(), note) == 0, "the cut is not noted", input, line);
    check(line.back() == '\n', "the line does not end with a newline", input, line);

    const int year = number_at(line, 1, 4), month = number_at(line, 6, 2), day = number_at(line, 9, 2);
    const int hour = number_at(line, 13, 2), minute = number_at(line, 16, 2), second = number_at(line, 19, 2);
    check(line[0] == '[' && line[5] == '-' && line[8] == '-' && line.compare(11, 2, "][") == 0 &&
              line[15] == ':' && line[18] == ':',
          "the date and time are not in their form", input, line);
    check(year >= 0 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 && hour < 24 &&
              minute >= 0 && minute < 60 && second >= 0 && second < 60,
          "a date or time field out of range", input, line);
    const std::int64_t seconds =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    const auto expected = std::chrono::floor<std::chrono::seconds>(when).time_since_epoch().count();
    check(seconds == expected, "the date and time do not read back to the instant", input,
          line.substr(0, 22) + " vs " + std::to_string(expected));
    return 0;
}
