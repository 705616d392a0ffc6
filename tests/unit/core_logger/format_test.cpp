/*
 * Checks the text that format_line makes from a time, a level, a target and a message. One table
 * fixes the exact bytes of whole lines, with times around the epoch, midnight and the turn of the
 * year. A second table places characters across the message limit and checks where the cut falls
 * and how many bytes it reports. The last test changes the process's time zone for one call and
 * puts it back, since the stamp must not depend on it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "core/logger.hpp"
#include "support/environment.hpp"
#include "url/text_tools.hpp"

namespace velquinor::core {
namespace {

using namespace std::chrono;
using platform::Level;

// Builds the time from calendar fields alone, without the C library's local time, so the cases
// give the same instant on any machine. The fields are not checked, so callers must pass a real
// date.
sys_seconds utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

struct FormatCase {
    const char* name;
    system_clock::time_point when;
    Level level;
    const char* target;
    const char* message;
    const char* expected;
};

// GoogleTest finds this by argument type and prints the case name instead of the struct's
// contents.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatLine : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatLine, IsBracketedUtcPrefixThenMessage) {
    const FormatCase& c = GetParam();
    // The comparison is byte for byte, so it covers the closing line feed too. A message that
    // already ends in one gets a second, as "multi_line" shows.
    EXPECT_EQ(format_line(c.when, c.level, c.target, c.message), c.expected);
}

// The case name becomes part of the test name, so it must be unique in its table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, FormatLine,
    ::testing::Values(
        FormatCase{"own_info", utc(2025, 3, 14, 9, 5, 7), Level::Info, "velquinor_lib",
                   "sistem tepsisi kuruldu",
                   "[2025-03-14][09:05:07][velquinor_lib][INFO] sistem tepsisi kuruldu\n"},
        FormatCase{
            "own_warn_utf8", utc(2025, 1, 2, 3, 4, 5), Level::Warn, "velquinor_lib",
            "gezinme engellendi, sistem tarayıcısına veriliyor: https://example.org/ğ",
            "[2025-01-02][03:04:05][velquinor_lib][WARN] gezinme engellendi, sistem tarayıcısına veriliyor: "
            "https://example.org/ğ\n"},
        FormatCase{"error", utc(2024, 12, 31, 23, 59, 59), Level::Error, "Gtk", "boom",
                   "[2024-12-31][23:59:59][Gtk][ERROR] boom\n"},
        FormatCase{"debug", utc(2025, 6, 1, 0, 0, 0), Level::Debug, "GLib-GIO", "d",
                   "[2025-06-01][00:00:00][GLib-GIO][DEBUG] d\n"},
        FormatCase{"trace", utc(2025, 6, 1, 12, 0, 1), Level::Trace, "velquinor_platform::app", "t",
                   "[2025-06-01][12:00:01][velquinor_platform::app][TRACE] t\n"},
        // Only the first line of a multi-line message carries the prefix.
        FormatCase{"multi_line", utc(2025, 3, 14, 9, 5, 7), Level::Warn, "WebKit", "first\nsecond\n",
                   "[2025-03-14][09:05:07][WebKit][WARN] first\nsecond\n\n"},
        FormatCase{"empty_message_and_target", utc(2025, 3, 14, 9, 5, 7), Level::Info, "", "",
                   "[2025-03-14][09:05:07][][INFO] \n"},
        FormatCase{"leap_day", utc(2024, 2, 29, 13, 14, 15), Level::Info, "t", "m",
                   "[2024-02-29][13:14:15][t][INFO] m\n"},
        FormatCase{"epoch", utc(1970, 1, 1, 0, 0, 0), Level::Info, "t", "m",
                   "[1970-01-01][00:00:00][t][INFO] m\n"},
        // Before the epoch the second is rounded down, not towards zero.
        FormatCase{"half_second_before_epoch", utc(1970, 1, 1, 0, 0, 0) - milliseconds{500}, Level::Info, "t",
                   "m", "[1969-12-31][23:59:59][t][INFO] m\n"},
        // Fractions of a second are cut, never rounded up into the next second or day.
        FormatCase{"fraction_before_midnight", utc(2025, 3, 14, 23, 59, 59) + milliseconds{999}, Level::Info,
                   "t", "m", "[2025-03-14][23:59:59][t][INFO] m\n"},
        FormatCase{"midnight", utc(2025, 3, 15, 0, 0, 0), Level::Info, "t", "m",
                   "[2025-03-15][00:00:00][t][INFO] m\n"},
        FormatCase{"year_rollover", utc(2026, 1, 1, 0, 0, 0) + microseconds{1}, Level::Info, "t", "m",
                   "[2026-01-01][00:00:00][t][INFO] m\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Long messages are cut ----

struct CutCase {
    const char* name;
    std::string message;
    // Counts message bytes only; neither the prefix nor the note about the cut is included.
    std::size_t kept;  // bytes of the message in the line; kWhole: all of them, not cut
};

// As the largest size_t it works without a special case: substr takes the whole message, and the
// test for a cut is false for every length.
constexpr std::size_t kWhole = std::string::npos;

// Matters more here than above, since one case carries a message of over eight mebibytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

std::string a_run(std::size_t bytes) { return std::string(bytes, 'a'); }

class CutMessage : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutMessage, KeepsWholeUtf8SequencesAndSaysHowMuchWasCut) {
    const CutCase& c = GetParam();
    const std::string line = format_line(utc(2025, 3, 14, 9, 5, 7), Level::Warn, "velquinor_lib", c.message);

    // The expected line is built from the kept count. With kLimit - 2 letters, "€" and ten more
    // letters, two of the three "€" bytes would fit, so the cut moves back to kLimit - 2 and the
    // note says 3 + 10 = 13 bytes.
    std::string expected = "[2025-03-14][09:05:07][velquinor_lib][WARN] " + c.message.substr(0, c.kept);
    if (c.kept < c.message.size())
        expected += "… [+" + std::to_string(c.message.size() - c.kept) + " bytes cut]";
    expected += "\n";
    EXPECT_EQ(line.size(), expected.size());
    // Compared as a bool, so a mismatch does not print both texts; the size check before it gives
    // the first hint.
    EXPECT_TRUE(line == expected);
    // The text comes back unchanged only if there was nothing to replace, so a sequence cut in
    // half would fail here.
    EXPECT_EQ(url::replace_invalid_utf8(line), line) << "not valid UTF-8";
}

// Taken from the logger's own constant, so most cases move with it when the limit changes.
constexpr std::size_t kLimit = kMessageLimit;

INSTANTIATE_TEST_SUITE_P(
    Bound, CutMessage,
    ::testing::Values(
        CutCase{"short", "gezinme engellendi, sistem tarayıcısına veriliyor: https://example.org/", kWhole},
        CutCase{"exactly_at_the_limit", a_run(kLimit), kWhole},
        CutCase{"one_byte_over", a_run(kLimit + 1), kLimit},
        // "ğ" is two bytes, "€" three, "😀" four; each set to straddle the cut.
        CutCase{"two_byte_sequence_split", a_run(kLimit - 1) + "ğ" + a_run(10), kLimit - 1},
        CutCase{"three_byte_sequence_after_its_first_byte", a_run(kLimit - 1) + "€" + a_run(10), kLimit - 1},
        CutCase{"three_byte_sequence_after_its_second_byte", a_run(kLimit - 2) + "€" + a_run(10), kLimit - 2},
        CutCase{"four_byte_sequence_after_its_first_byte", a_run(kLimit - 1) + "😀" + a_run(10), kLimit - 1},
        CutCase{"four_byte_sequence_after_its_third_byte", a_run(kLimit - 3) + "😀" + a_run(10), kLimit - 3},
        CutCase{"sequence_ending_at_the_limit_is_kept", a_run(kLimit - 4) + "😀" + a_run(10), kLimit},
        // The limit is on the whole of a message of several lines.
        CutCase{"multi_line",
                [] {
                    // Each added line is 11 bytes with the two-byte "ı" at offsets 7 and 8, so
                    // after 7 leading bytes an "ı" starts at 14 + 11k. To straddle the cut it must
                    // start at kLimit - 1; another limit may need another number of leading bytes.
                    std::string m(7, 'x');
                    while (m.size() <= kLimit) m += "bir satır\n";
                    return m;
                }(),
                kLimit - 1},  // "ı" straddles the cut
        CutCase{"eight_mebibyte_address",
                "gezinme engellendi, sistem tarayıcısına veriliyor: https://example.org/?" + a_run(8 << 20),
                kLimit}),
    [](const auto& info) { return std::string(info.param.name); });

// The stamp is UTC whatever the machine's zone: 01:30 on 15 March in a zone
// three hours east of UTC is 22:30 on 14 March.
TEST(FormatLineZone, IgnoresTheLocalTimeZone) {
    const char* old = std::getenv("TZ");
    // Copied before TZ is changed, because that may invalidate the pointer. Afterwards "old"
    // serves only to tell whether the variable was set.
    const std::string saved = old ? old : "";
#ifdef _WIN32
    testing_env::set("TZ", "XYZ-3");  // the C runtime's form: three hours east
#else
    // In POSIX form the number is what must be added to local time to reach UTC, so -3 means three
    // hours east.
    testing_env::set("TZ", "<+03>-3");
#endif
    ::tzset();

    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 stand for March 2025.
    local.tm_year = 2025 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 15;
    local.tm_hour = 1;
    local.tm_min = 30;
    local.tm_isdst = 0;
    // mktime reads these fields in the zone just set, so 01:30 becomes the instant 22:30 UTC on
    // the day before.
    const auto when = system_clock::from_time_t(std::mktime(&local));
    // Formatted before TZ is restored; afterwards a stamp in local time could pass unnoticed on a
    // machine set to UTC.
    const std::string line = format_line(when, Level::Info, "velquinor_lib", "m");

    if (old)
        testing_env::set("TZ", saved.c_str());
    else
        testing_env::unset("TZ");
    ::tzset();
    EXPECT_EQ(line, "[2025-03-14][22:30:00][velquinor_lib][INFO] m\n");
}

}  // namespace
}  // namespace velquinor::core
