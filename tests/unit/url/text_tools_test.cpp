#include "url/text_tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace velquinor::url {
namespace {

TEST(Utf8, InvalidSequencesAreReplacedByMaximalSubpart) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"T\xC3\xBCrk\xC3\xA7\x65", "T\xC3\xBCrk\xC3\xA7\x65"},
        {"\xE2\x80\xA6", "\xE2\x80\xA6"},                          // U+2026
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // four bytes
        {"\x80", "\xEF\xBF\xBD"},                                  // lone continuation
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong lead is invalid on its own
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xE2\x82x", "\xEF\xBF\xBDx"},                            // cut sequence, then ASCII
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(replace_invalid_utf8(in), out) << in;
}

TEST(PercentDecode, DecodesOnlyWellFormedEscapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"a%2Fb", "a/b"}, {"%c3%bc", "\xC3\xBC"}, {"%zz%4", "%zz%4"},
        {"%", "%"},       {"%%41", "%A"},         {"%00", std::string(1, '\0')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

// Whatever a URL, a manifest or a library's error text carries, the escaped
// text holds no character that starts a new line, reorders the line on
// screen, or is not UTF-8.
TEST(EscapeControls, LeavesNothingThatBreaksOrHidesALine) {
    const std::pair<std::string, std::string> cases[] = {
        {"https://app.velquinor.test/a?b#c", "https://app.velquinor.test/a?b#c"},
        {"T\xC3\xBCrk\xC3\xA7\x65 100%", "T\xC3\xBCrk\xC3\xA7\x65 100%"},  // text and "%" stay
        {"a\nb\rc\td", "a%0Ab%0Dc%09d"},
        {std::string("nul\0x", 5), "nul%00x"},
        {"\x1B[31mred", "%1B[31mred"},  // ESC
        {"del\x7F", "del%7F"},
        {"nel\xC2\x85x", "nel%C2%85x"},                              // C1 next line
        {"\xC2\x9F\xC2\xA0", "%C2%9F\xC2\xA0"},                      // last C1; no-break space stays
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls%E2%80%A8ps%E2%80%A9"},  // U+2028, U+2029
        {"\xE2\x80\xAA"
         "a\xE2\x80\xAE"
         "b",
         "%E2%80%AAa%E2%80%AEb"},  // embeddings and overrides
        {"\xE2\x81\xA6"
         "a\xE2\x81\xA9",
         "%E2%81%A6a%E2%81%A9"},                                                        // isolates
        {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5", "%E2%80%A9\xE2\x80\xAF\xE2\x81\xA5"},  // neighbours stay
        {"bad\xFF\xC3", "bad%FF%C3"},                                                   // invalid UTF-8
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(escape_controls(in), out) << in;
}

}  // namespace
}  // namespace velquinor::url
