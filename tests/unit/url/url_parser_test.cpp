// What the data files cannot say: raw bytes that are not UTF-8, very long
// inputs, and the failure value.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "url/url.hpp"

// Every allocation of this test program is counted, so that a test can see
// how many a parse makes. (GCC takes the malloc/free pair below for a
// mismatch once it inlines them.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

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
    // Decoding comes before tabs are dropped: the tab ends the sequence.
    {"tab_inside_a_truncated_sequence", "https://x/\xE2\t\x82", "https://x/%EF%BF%BD%EF%BF%BD"},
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

// A path's plain front (segments that need nothing done) is copied whole;
// each case has a plain run meet what only the step per segment may handle.
const BytesCase kPlainThenNot[] = {
    {"single_dot_segment", "https://h/a/b/./c", "https://h/a/b/c"},
    {"double_dot_segment", "https://h/a/b/../c", "https://h/a/c"},
    {"encoded_double_dot", "https://h/a/b/%2e%2E/c", "https://h/a/c"},
    {"dot_segment_at_the_end", "https://h/a/b/..", "https://h/a/"},
    {"dot_segment_before_a_query", "https://h/a/b/..?q", "https://h/a/?q"},
    {"a_dot_that_starts_no_dot_segment", "https://h/a//b/.x", "https://h/a//b/.x"},
    {"backslashes_of_a_special_url", "https://h/a/b\\..\\c", "https://h/a/c"},
    {"backslashes_of_another_url", "sc://h/a/b\\..\\c", "sc://h/a/b\\..\\c"},
    {"bytes_to_encode", "https://h/a b/c^d/e", "https://h/a%20b/c%5Ed/e"},
    {"non_ascii", "https://h/a/\xC3\xA4/b", "https://h/a/%C3%A4/b"},
    {"runs_of_slashes", "https://h///a//b//", "https://h///a//b//"},
    {"query_and_fragment", "https://h/a/b?x/../y#/../z", "https://h/a/b?x/../y#/../z"},
    {"drive_letter_of_a_file_url", "file:///C:/a/../../b", "file:///C:/b"},
    {"path_only_url", "sc:/a/../b", "sc:/b"},
};

void PrintTo(const BytesCase& c, std::ostream* out) { *out << c.name; }

class PlainPathFront : public testing::TestWithParam<BytesCase> {};

TEST_P(PlainPathFront, EndsWhereTheSegmentsNeedTheirStep) {
    const auto url = parse(GetParam().input);
    ASSERT_TRUE(url.has_value()) << url.error().text;
    EXPECT_EQ(url->href(), GetParam().href);
}

INSTANTIATE_TEST_SUITE_P(Paths, PlainPathFront, testing::ValuesIn(kPlainThenNot),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlainPathFront, ARelativePathGoesOnFromItsBase) {
    const auto base = parse("https://h/a/b/c");
    ASSERT_TRUE(base.has_value());
    const auto url = parse("x//y/../z", &*base);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->href(), "https://h/a/b/x//z");
}

// A parse allocates per part of the URL, never per character: a string that
// grows doubles its room, so a 100 000-character input costs a few dozen.
struct LongCase {
    const char* name;
    std::string input;
};
const LongCase kLong[] = {
    {"at_signs", "https://" + std::string(100000, '@') + "h/"},
    {"slashes_around_the_host", "https:" + std::string(50000, '/') + "h" + std::string(50000, '/')},
    {"non_special_slashes", "sc:" + std::string(100000, '/')},
    {"backslashes", "https:\\\\h" + std::string(100000, '\\')},
    {"long_host", "https://" + std::string(100000, 'a') + "/"},
    {"many_labels", "https://" +
                        [] {
                            std::string labels;
                            for (int i = 0; i < 50000; ++i) labels += "a.";
                            return labels;
                        }() +
                        "b/"},
    {"dot_segments", "https://h/" +
                         [] {
                             std::string segments;
                             for (int i = 0; i < 20000; ++i) segments += "a/../";
                             return segments;
                         }()},
    {"long_segments", "https://h/" +
                          [] {
                              std::string segments;
                              for (int i = 0; i < 5000; ++i) segments += "segment-longer-than-sso/";
                              return segments;
                          }()},
    {"encoded_query", "https://h/?" + std::string(100000, ' ')},
    {"tabs_dropped", "https://h/a" + std::string(100000, '\t')},
    {"ill_formed_utf8", "https://h/#" + std::string(100000, '\xFF')},
    {"opaque_path", "data:" + std::string(100000, 'x') + " #"},
    {"port_zeros", "https://h:" + std::string(100000, '0') + "80/"},
};

void PrintTo(const LongCase& c, std::ostream* out) { *out << c.name; }

class LongInputAllocations : public testing::TestWithParam<LongCase> {};

TEST_P(LongInputAllocations, AreFewWhateverTheLength) {
    const std::size_t before = g_allocations.load();
    const auto url = velquinor::url::try_parse(GetParam().input);
    const std::size_t made = g_allocations.load() - before;
    ASSERT_TRUE(url.has_value());
    EXPECT_LT(made, 100u);
}

INSTANTIATE_TEST_SUITE_P(Long, LongInputAllocations, testing::ValuesIn(kLong),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Failure, SaysWhy) {
    EXPECT_EQ(parse("no scheme").error().text, "invalid URL");
    EXPECT_EQ(parse("https://h:99999/").error().text, "invalid port");
    EXPECT_EQ(parse("https://[::1/").error().text, "invalid IPv6 address");
    EXPECT_EQ(parse("https://user@/").error().text, "host missing");
}

}  // namespace
