// What the data files cannot say: raw bytes that are not UTF-8, very long
// inputs, and the failure value.
#include <gtest/gtest.h>

#include <string>

#include "url/url.hpp"

namespace {

using velquinor::url::parse;

struct BytesCase {
    const char* name;
    std::string input;
    std::string href;
};

// Ill-formed UTF-8 reads as U+FFFD (one per maximal subpart), then encodes.
const BytesCase kBytes[] = {
    {"lone_continuation_in_path", "https://x/\x80", "https://x/%EF%BF%BD"},
    {"truncated_sequence_in_query", "https://x/?\xE2\x82", "https://x/?%EF%BF%BD"},
    {"overlong_slash_is_not_a_slash", "https://x/a\xC0\xAF..", "https://x/a%EF%BF%BD%EF%BF%BD.."},
    {"surrogate_in_fragment", "https://x/#\xED\xA0\x80", "https://x/#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
    {"invalid_byte_in_opaque_path", "mailto:\xFF", "mailto:%EF%BF%BD"},
};

class IllFormedInput : public testing::TestWithParam<BytesCase> {};

TEST_P(IllFormedInput, ReadsAsReplacementCharacters) {
    const auto url = parse(GetParam().input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), GetParam().href);
}

INSTANTIATE_TEST_SUITE_P(Bytes, IllFormedInput, testing::ValuesIn(kBytes),
                         [](const auto& info) { return std::string(info.param.name); });

// A host given as bytes that are not UTF-8 (after percent-decoding) fails.
TEST(IllFormedHost, Fails) {
    EXPECT_FALSE(parse("https://a\xFF"
                       "b/")
                     .has_value());
    EXPECT_FALSE(parse("https://a%FFb/").has_value());
    EXPECT_EQ(parse("https://a%FFb/").error().text, "invalid host");
}

// Long runs of the characters that move the parser back and forth.
TEST(LongInput, ManyAtSignsBecomeUserInformation) {
    const std::string input = "https://" + std::string(100000, '@') + "h/";
    const auto url = parse(input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->hostname(), "h");
    EXPECT_EQ(url->username().size(), 3u * 99999u);  // every "@" but the last, as "%40"
}

TEST(LongInput, ManySlashesAfterTheScheme) {
    const auto url = parse("https:" + std::string(100000, '/') + "h/p");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), "https://h/p");
}

TEST(LongInput, ManySlashesInThePath) {
    const auto url = parse("https://h" + std::string(100000, '/'));
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->pathname().size(), 100000u);
}

TEST(LongInput, ManyDotSegments) {
    std::string input = "https://h/";
    for (int i = 0; i < 20000; ++i) input += "a/../";
    const auto url = parse(input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), "https://h/");
}

TEST(LongInput, LongPortDigitsWithLeadingZeros) {
    const auto url = parse("https://h:" + std::string(100000, '0') + "8080/");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->port(), "8080");
    EXPECT_FALSE(parse("https://h:" + std::string(100000, '9') + "/").has_value());
}

TEST(Failure, SaysWhy) {
    EXPECT_EQ(parse("no scheme").error().text, "invalid URL");
    EXPECT_EQ(parse("https://h:99999/").error().text, "invalid port");
    EXPECT_EQ(parse("https://[::1/").error().text, "invalid IPv6 address");
    EXPECT_EQ(parse("https://user@/").error().text, "host missing");
}

}  // namespace
