/*
 * Checks how version texts are parsed, written back and ordered. The parse tests go from text to
 * Version and back through to_string, or expect an error. The precedence tests build their
 * operands with the helper v and compare them by operator and by compare. The order tested is
 * total: build metadata takes part in it, so two versions are equal only when their build parts
 * match too.
 */
#include "update/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquinor::update {

// Failure messages show the version, not its bytes.
void PrintTo(const Version& version, std::ostream* out) { *out << to_string(version); }

namespace {

struct ParseCase {
    std::string text;
    // Empty can serve as the marker because a strict version has at least three numbers and two
    // dots, so no accepted text is written back as empty.
    std::string canonical;  // empty: the text must be rejected
};

TEST(SemverParse, AcceptsStrictVersionsAndWritesThemBack) {
    // 18446744073709551615 is 2^64 - 1, the largest value of a 64-bit unsigned number; one more is
    // rejected instead of wrapping to 0. Leading zeros are refused in the three numbers and in
    // numeric pre-release identifiers, but kept in build metadata, as in +007.
    const std::vector<ParseCase> cases = {
        {"0.1.0", "0.1.0"},
        {"0.0.0", "0.0.0"},
        {"10.20.30", "10.20.30"},
        {"1.0.0-alpha", "1.0.0-alpha"},
        {"1.0.0-alpha.1", "1.0.0-alpha.1"},
        {"1.0.0-0.3.7", "1.0.0-0.3.7"},
        {"1.0.0-x-y-z.--", "1.0.0-x-y-z.--"},
        {"1.0.0+7", "1.0.0+7"},
        {"1.0.0+007.sha-5114f85", "1.0.0+007.sha-5114f85"},
        {"1.0.0-rc.1+build.1", "1.0.0-rc.1+build.1"},
        {"18446744073709551615.0.0", "18446744073709551615.0.0"},
        // rejected
        {"", ""},
        {"1.0", ""},
        {"1", ""},
        {"1.0.0.0", ""},
        {"01.0.0", ""},
        {"1.00.0", ""},
        {"1.0.00", ""},
        {"v1.0.0", ""},
        {" 1.0.0", ""},
        {"1.0.0 ", ""},
        {"1.0.0-", ""},
        {"1.0.0+", ""},
        {"1.0.0-01", ""},
        {"1.0.0-alpha..1", ""},
        {"1.0.0-alpha.", ""},
        {"1.0.0+build..1", ""},
        {"1.0.0-al_pha", ""},
        {"1.0.0-ä", ""},
        {"1.0.0+a+b", ""},
        {"-1.0.0", ""},
        {"1.-1.0", ""},
        {"18446744073709551616.0.0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_version(c.text);
        if (c.canonical.empty()) {
            ASSERT_FALSE(v.has_value()) << to_string(*v);
            // The wording of the error is left open; it just must not be empty.
            EXPECT_FALSE(v.error().text.empty());
        } else {
            ASSERT_TRUE(v.has_value()) << v.error().text;
            EXPECT_EQ(to_string(*v), c.canonical);
        }
    }
}

TEST(SemverParse, KeepsPartsApart) {
    auto v = parse_version("2.3.4-beta.11+exp.sha.5114f85");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->major, 2u);
    EXPECT_EQ(v->minor, 3u);
    EXPECT_EQ(v->patch, 4u);
    // Identifiers are split at the dots and kept as text, so 11 stays a string even though
    // ordering treats it as a number.
    EXPECT_EQ(v->pre, (std::vector<std::string>{"beta", "11"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"exp", "sha", "5114f85"}));
}

// A text that does not parse records a failure but does not stop the test; the caller goes on with
// a default Version.
Version v(std::string_view text) {
    auto parsed = parse_version(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(Version{});
}

// Each entry ranks strictly below the next one.
TEST(SemverPrecedence, AscendingChains) {
    // beta.2 ranks below beta.11 because 2 < 11, though as text "11" would come first.
    // 99999999999999999999 does not fit in 64 bits, so numeric identifiers cannot be compared by
    // converting them to a 64-bit integer.
    const std::vector<std::vector<std::string>> chains = {
        {"1.0.0", "2.0.0", "2.1.0", "2.1.1"},
        {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
         "1.0.0-rc.1", "1.0.0"},
        {"0.1.0-beta.1", "0.1.0", "0.1.1", "0.2.0"},
        // numeric identifiers below text ones, and compared as numbers however long
        {"1.0.0-9", "1.0.0-10", "1.0.0-99999999999999999999", "1.0.0-a", "1.0.0-a.1", "1.0.0-a.1.0"},
        // ASCII order: upper case before lower case, hyphen before digits and letters
        {"1.0.0-Z", "1.0.0-a", "1.0.0-a-", "1.0.0-a0"},
        // build metadata only as the last tie-break
        {"1.0.0-rc.1+zzz", "1.0.0", "1.0.0+1", "1.0.0+2", "1.0.0+10", "1.0.0+10.a", "1.0.0+a", "1.0.1+0"},
        // leading zeros in build metadata: value first, then the text
        {"1.0.0+007", "1.0.0+7", "1.0.0+8"},
        {"9.9.9", "10.0.0", "18446744073709551615.0.0"},
    };
    for (const auto& chain : chains) {
        // Compares neighbours only, so a chain of four gives three pairs. Writing i + 1 < size()
        // avoids size() - 1, which would wrap around for an empty chain.
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            SCOPED_TRACE(chain[i] + " < " + chain[i + 1]);
            EXPECT_LT(v(chain[i]), v(chain[i + 1]));
            // The reverse direction catches an ordering that answers "less" both ways.
            EXPECT_GT(v(chain[i + 1]), v(chain[i]));
        }
    }
}

TEST(SemverPrecedence, EqualOnlyWhenEveryPartIsEqual) {
    EXPECT_EQ(compare(v("1.2.3-rc.1+b.2"), v("1.2.3-rc.1+b.2")), std::strong_ordering::equal);
    EXPECT_NE(compare(v("1.2.3"), v("1.2.3+b")), std::strong_ordering::equal);
    EXPECT_NE(v("1.2.3"), v("1.2.3+b"));
}

}  // namespace
}  // namespace velquinor::update
