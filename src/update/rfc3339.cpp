/*
 * Converts between RFC 3339 text and DateTime. parse_rfc3339 drives a Reader through the text
 * once, section by section: date, time, fraction, offset. Within a section it reads first, then
 * checks for a read failure, and only then tests ranges, because failed reads yield zeros. The
 * result keeps the local fields and the offset as written, without converting to UTC, and
 * to_string prints them back in a normalised form.
 */
#include "update/rfc3339.hpp"

#include <fmt/format.h>
#include <optional>

namespace velquinor::update {
namespace {

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must already be known to lie in 1 to 12, since it indexes the table. February has 29
// days in 2024 and 2000, but 28 in 2023 and 1900.
int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

constexpr std::string_view kMonthNames[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};

// Reads the text left to right. The first failure sticks: later reads return
// zero and leave the message alone, so the caller checks once per section.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool failed() const { return error_.has_value(); }
    // Call only when failed() is true; otherwise the optional is empty.
    const std::string& error() const { return *error_; }
    bool at_end() const { return pos_ >= text_.size(); }
    // Returns '\0' at the end, which matches neither a digit nor '.', so loops that test peek()
    // stop there without a bounds check of their own.
    char peek() const { return at_end() ? '\0' : text_[pos_]; }
    // Moves without checking, so call it only after peek() has matched a character.
    void advance() { ++pos_; }

    // Exactly `width` ASCII digits, named `what` in messages.
    int digits(int width, std::string_view what) {
        int value = 0;
        for (int i = 0; i < width && !failed(); ++i) {
            if (at_end()) {
                error_ = fmt::format("premature end of input while reading the {}", what);
            } else if (const char c = text_[pos_]; c < '0' || c > '9') {
                // Positions in messages count from 1: in "2024-1x" the 'x' has index 6 and is
                // reported at position 7 in the month.
                error_ = fmt::format("unexpected character '{}' at position {} in the {}", c, pos_ + 1, what);
            } else {
                value = value * 10 + (c - '0');
                ++pos_;
            }
        }
        return failed() ? 0 : value;
    }

    // One of `accepted`, described as `what` in messages; '\0' after a failure.
    char one_of(std::string_view accepted, std::string_view what) {
        if (failed()) return '\0';
        if (at_end()) {
            error_ = fmt::format("premature end of input, expected {}", what);
            return '\0';
        }
        const char c = text_[pos_];
        if (accepted.find(c) == std::string_view::npos) {
            error_ = fmt::format("unexpected character '{}' at position {}, expected {}", c, pos_ + 1, what);
            return '\0';
        }
        ++pos_;
        return c;
    }

    void trailing() {
        // An earlier failure is kept, as it explains the problem better than the text left unread
        // after it.
        if (!failed() && !at_end())
            error_ = fmt::format("unexpected trailing character '{}' at position {}", text_[pos_], pos_ + 1);
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::optional<std::string> error_;
};

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
    Reader in(text);
    DateTime t;

    // full-date: year "-" month "-" day
    t.year = in.digits(4, "year");
    in.one_of("-", "'-' after the year");
    t.month = in.digits(2, "month");
    in.one_of("-", "'-' after the month");
    t.day = in.digits(2, "day");
    // Must come before the range tests, or a failed read would be reported as month 0 being out of
    // range.
    if (in.failed()) return fail(in.error());
    if (t.month < 1 || t.month > 12) return fail(fmt::format("month {} is out of range (1 to 12)", t.month));
    // The month test above has to pass first, because both days_in_month and kMonthNames are
    // indexed by month - 1.
    if (t.day < 1 || t.day > days_in_month(t.year, t.month))
        return fail(
            fmt::format("day {} is out of range for {} {:04}", t.day, kMonthNames[t.month - 1], t.year));

    // The letter T, then the time: hour ":" minute ":" second [fraction]
    in.one_of("Tt", "'T' between the date and the time");
    t.hour = in.digits(2, "hour");
    in.one_of(":", "':' after the hour");
    t.minute = in.digits(2, "minute");
    in.one_of(":", "':' after the minute");
    t.second = in.digits(2, "second");
    if (in.failed()) return fail(in.error());
    if (t.hour > 23) return fail(fmt::format("hour {} is out of range (0 to 23)", t.hour));
    if (t.minute > 59) return fail(fmt::format("minute {} is out of range (0 to 59)", t.minute));
    // 60 is let through for now; whether it is a real leap second depends on the offset, which
    // hasn't been read yet.
    if (t.second > 60) return fail(fmt::format("second {} is out of range (0 to 60)", t.second));

    if (in.peek() == '.') {
        in.advance();
        // At least one digit; digits past the ninth are read but not kept.
        int count = 0;
        for (; in.peek() >= '0' && in.peek() <= '9'; in.advance(), ++count)
            if (count < 9) t.nanosecond = t.nanosecond * 10 + static_cast<std::uint32_t>(in.peek() - '0');
        if (count == 0) return fail("expected at least one digit after the decimal point of the seconds");
        // Scales a short fraction up to nanoseconds: ".5" reads as 5 with count 1, and eight
        // multiplications give 500000000. Longer fractions are cut, not rounded, so the value
        // stays at or below 999999999.
        for (int i = count; i < 9; ++i) t.nanosecond *= 10;
    }

    // The offset: "Z", or a sign, hours ":" minutes.
    const char zone = in.one_of("Zz+-", "'Z' or a numeric offset such as +03:00");
    // After a failed read zone is '\0', which skips this branch and leaves the error to the check
    // after trailing().
    if (zone == '+' || zone == '-') {
        const int hours = in.digits(2, "offset hour");
        in.one_of(":", "':' in the offset");
        const int minutes = in.digits(2, "offset minute");
        if (in.failed()) return fail(in.error());
        if (hours > 23) return fail(fmt::format("offset hour {} is out of range (0 to 23)", hours));
        if (minutes > 59) return fail(fmt::format("offset minute {} is out of range (0 to 59)", minutes));
        // Offsets east of UTC are positive: "+03:30" gives 210 and "-03:30" gives -210. Both
        // "+00:00" and "-00:00" give 0, the same as "Z".
        t.offset_minutes = (hours * 60 + minutes) * (zone == '-' ? -1 : 1);
    }
    in.trailing();
    if (in.failed()) return fail(in.error());

    // A leap second is the last second of a UTC day.
    if (t.second == 60) {
        // Subtracting the offset gives UTC, and the double modulo wraps a negative result into 0
        // to 1439. For 01:59:60+02:00, 119 - 120 is -1, which wraps to 1439, that is 23:59, so it
        // is accepted.
        const int utc_minutes = ((t.hour * 60 + t.minute - t.offset_minutes) % 1440 + 1440) % 1440;
        if (utc_minutes != 23 * 60 + 59) return fail("second 60 is only valid as a leap second at 23:59 UTC");
    }
    return t;
}

std::string to_string(const DateTime& t) {
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour,
                                  t.minute, t.second);
    if (t.nanosecond != 0) {
        // Padding to nine digits keeps leading zeros, so 5 ns prints as ".000000005" and 500000000
        // as ".5". The nonzero test above ensures the trimming stops at a digit.
        std::string frac = fmt::format("{:09}", t.nanosecond);
        while (frac.back() == '0') frac.pop_back();
        out += '.' + frac;
    }
    if (t.offset_minutes == 0) {
        out += 'Z';
    } else {
        // The sign is written separately because -30 / 60 is 0 and would lose it; an offset of -30
        // prints as "-00:30".
        const int m = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
        out += fmt::format("{}{:02}:{:02}", t.offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
    }
    return out;
}

}  // namespace velquinor::update
