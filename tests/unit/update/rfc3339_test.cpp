/*
 * Checks parse_rfc3339 and to_string through two tables of texts. An accepted text must give the
 * expected DateTime and then a fixed written form, so reading and writing are covered in one pass.
 * A rejected text must give an error whose message names the part at fault, so a text refused for
 * the wrong reason fails as well. The rows share no state, so they can be added or reordered
 * freely.
 */
#include "update/rfc3339.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velquinor::update {
namespace {

struct ValidCase {
    std::string text;
    // Filled by position: year, month, day, hour, minute, second, nanoseconds, offset in minutes.
    // A fraction of .5 is 500000000, and an offset of -05:30 is -(5 * 60 + 30) = -330.
    DateTime expected;
    std::string written;  // to_string of the result
};

TEST(Rfc3339, ReadsFullDateTimes) {
    // The written form can differ from the text read: lower-case t and z come back in upper case,
    // and -00:00 comes back as Z.
    const std::vector<ValidCase> cases = {
        {"2025-01-05T10:00:00Z", {2025, 1, 5, 10, 0, 0, 0, 0}, "2025-01-05T10:00:00Z"},
        {"2025-01-05t10:00:00z", {2025, 1, 5, 10, 0, 0, 0, 0}, "2025-01-05T10:00:00Z"},
        {"2025-01-05T10:00:00+03:00", {2025, 1, 5, 10, 0, 0, 0, 180}, "2025-01-05T10:00:00+03:00"},
        {"2025-01-05T10:00:00-05:30", {2025, 1, 5, 10, 0, 0, 0, -330}, "2025-01-05T10:00:00-05:30"},
        {"2025-01-05T10:00:00-00:00", {2025, 1, 5, 10, 0, 0, 0, 0}, "2025-01-05T10:00:00Z"},
        {"2025-01-05T10:00:00.5Z", {2025, 1, 5, 10, 0, 0, 500000000, 0}, "2025-01-05T10:00:00.5Z"},
        {"2025-01-05T10:00:00.123456789Z",
         {2025, 1, 5, 10, 0, 0, 123456789, 0},
         "2025-01-05T10:00:00.123456789Z"},
        // digits past nanoseconds are read and dropped
        {"2025-01-05T10:00:00.1234567891234Z",
         {2025, 1, 5, 10, 0, 0, 123456789, 0},
         "2025-01-05T10:00:00.123456789Z"},
        {"2024-02-29T23:59:59Z", {2024, 2, 29, 23, 59, 59, 0, 0}, "2024-02-29T23:59:59Z"},
        {"2000-02-29T00:00:00Z", {2000, 2, 29, 0, 0, 0, 0, 0}, "2000-02-29T00:00:00Z"},
        {"0000-01-01T00:00:00Z", {0, 1, 1, 0, 0, 0, 0, 0}, "0000-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59+23:59", {9999, 12, 31, 23, 59, 59, 0, 1439}, "9999-12-31T23:59:59+23:59"},
        // leap seconds, at the end of the UTC day only
        {"2016-12-31T23:59:60Z", {2016, 12, 31, 23, 59, 60, 0, 0}, "2016-12-31T23:59:60Z"},
        {"2017-01-01T02:59:60+03:00", {2017, 1, 1, 2, 59, 60, 0, 180}, "2017-01-01T02:59:60+03:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parse_rfc3339(c.text);
        // Stops the test at the first row that fails to parse, because the lines below dereference
        // t.
        ASSERT_TRUE(t.has_value()) << t.error().text;
        EXPECT_EQ(*t, c.expected);
        EXPECT_EQ(to_string(*t), c.written);
    }
}

struct InvalidCase {
    std::string text;
    std::string message_part;  // a part of the message that says what is wrong
};

TEST(Rfc3339, RejectsEverythingElseWithAReason) {
    // The leap second rows turn on UTC, not local time: 23:59:60+01:00 is 22:59:60 UTC and is
    // refused, while 02:59:60+03:00 in the table above is 23:59:60 UTC and is accepted. Likewise
    // 1900 is no leap year, being divisible by 100 but not by 400.
    const std::vector<InvalidCase> cases = {
        {"", "year"},
        {"2025-01-05", "'T'"},  // a date without a time
        {"2025-01-05T", "hour"},
        {"2025-01-05T10:00", "':' after the minute"},
        {"2025-01-05T10:00:00", "'Z' or a numeric offset"},  // no offset
        {"2025-01-05 10:00:00Z", "'T'"},
        {"2025-1-05T10:00:00Z", "month"},
        {"25-01-05T10:00:00Z", "year"},
        {"2025-00-10T10:00:00Z", "month 0"},
        {"2025-13-01T10:00:00Z", "month 13"},
        {"2025-01-00T10:00:00Z", "day 0"},
        {"2025-01-32T10:00:00Z", "day 32"},
        {"2025-04-31T10:00:00Z", "April"},
        {"2025-02-29T10:00:00Z", "February 2025"},
        {"1900-02-29T10:00:00Z", "February 1900"},
        {"2025-01-05T24:00:00Z", "hour 24"},
        {"2025-01-05T10:60:00Z", "minute 60"},
        {"2025-01-05T10:00:61Z", "second 61"},
        {"2025-01-05T10:00:60Z", "leap second"},
        {"2016-12-31T23:59:60+01:00", "leap second"},
        {"2025-01-05T10:00:00.Z", "digit after the decimal point"},
        {"2025-01-05T10:00:00,5Z", "'Z' or a numeric offset"},
        {"2025-01-05T10:00:00+0300", "':' in the offset"},
        {"2025-01-05T10:00:00+03", "':' in the offset"},
        {"2025-01-05T10:00:00+24:00", "offset hour 24"},
        {"2025-01-05T10:00:00+03:60", "offset minute 60"},
        {"2025-01-05T10:00:00ZZ", "trailing"},
        {"2025-01-05T10:00:00Z ", "trailing"},
        {" 2025-01-05T10:00:00Z", "year"},
        {"２０２５-01-05T10:00:00Z", "year"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = parse_rfc3339(c.text);
        // The streamed to_string(*t) is evaluated only when the assertion fails, which is when t
        // does hold a value.
        ASSERT_FALSE(t.has_value()) << to_string(*t);
        EXPECT_NE(t.error().text.find(c.message_part), std::string::npos) << t.error().text;
    }
}

}  // namespace
}  // namespace velquinor::update
