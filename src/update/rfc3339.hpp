// Date-times in the internet profile of ISO 8601: a strict reader and writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result/result.hpp"

namespace velquinor::update {

struct DateTime {
    int year = 0;  // 0000-9999
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;  // 60 only for a leap second
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0;  // local time minus UTC

    bool operator==(const DateTime&) const = default;
};

// Reads YYYY-MM-DD "T" hh:mm:ss[.fraction] ("Z" | ("+" | "-") hh:mm) and
// nothing else. "T" and "Z" may be lower case; the date must exist, and a
// second of 60 is accepted only as the last second of a UTC day.
Result<DateTime> parse_rfc3339(std::string_view text);

// The reverse of parse_rfc3339, with "Z" for a zero offset and the fraction
// written only when it is not zero.
std::string to_string(const DateTime& time);

}  // namespace velquinor::update
