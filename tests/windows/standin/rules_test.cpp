// What the stand-in engine decides without a host: filter matching, header
// blocks, scenario lines, text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules.hpp"
#include "scenario.hpp"
#include "text.hpp"

namespace velquinor::standin {
namespace {

// One row of the table below: a filter pattern, the URI as a request would carry it, and whether
// the two should match.
struct MatchCase {
    const char* pattern;
    const char* uri;
    bool match;
};

// The examples WebView2's documentation gives for its filters, and the edges of `?` and escapes.
TEST(StandinFilter, MatchesAsTheEngineDocumentsIt) {
    const MatchCase cases[] = {
        {"*", "https://contoso.com/a/b/c", true},
        {"*://contoso.com/*", "https://contoso.com/a/b/c", true},
        {"*://contoso.com/*", "https://example.com/?https://contoso.com/", true},
        {"example", "https://contoso.com/example", false},
        {"*example", "https://contoso.com/example", true},
        {"*example", "https://contoso.com/path/?example", true},
        {"*example", "https://contoso.com/path/?query#example", false},
        {"*example", "https://example", false},
        {"*example/", "https://example", true},
        {"https://app.example/*", "HTTPS://APP.EXAMPLE/Path", true},
        {"https://app.example/P*", "https://app.example/path", false},
        {"https://a?c.example/", "https://abc.example/", true},
        {"https://a?c.example/", "https://ac.example/", false},
        {"https://x.example/\\*", "https://x.example/*", true},
        {"https://x.example/\\*", "https://x.example/a", false},
        {"https://x.example/\\?", "https://x.example/a", false},
        {"", "https://x.example/", false},
        {"*a*b*c", "https://x.example/aXbYc", true},
        {"*a*b*c", "https://x.example/aXcYb", false},
    };
    for (const auto& c : cases) {
        // The filter takes all contexts, so the image context passed below has no influence and
        // the pattern alone decides.
        const std::vector<Filter> filters{{c.pattern, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL}};
        // Goes through any_filter_matches() and not wildcard_match(), because several rows depend
        // on the normal form: the upper-case host, the dropped fragment and the added slash.
        // EXPECT lets the remaining rows run after a failure.
        EXPECT_EQ(any_filter_matches(filters, c.uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE), c.match)
            << c.pattern << " against " << c.uri;
    }
}

TEST(StandinFilter, ContextMustMatchUnlessTheFilterTakesAll) {
    // The pattern matches any URI, so only the context can make the difference between the two
    // checks.
    const std::vector<Filter> document{{"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT}};
    EXPECT_TRUE(
        any_filter_matches(document, "https://a.example/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT));
    EXPECT_FALSE(any_filter_matches(document, "https://a.example/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE));
    // The filter names no particular context, so a script request matches although nothing
    // mentions scripts.
    const std::vector<Filter> all{{"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL}};
    EXPECT_TRUE(any_filter_matches(all, "https://a.example/", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT));
}

TEST(StandinHeaders, BlockReadsLinesAndJoinsRepeatedNames) {
    // One block holds the irregular cases together: a blank line in the middle, a line without a
    // colon, a repeated name in other case with no space after its colon, a bare line feed, and an
    // empty value.
    const auto block = parse_headers(
        "Content-Type: text/html\r\nSet-Cookie: a=1\r\n\r\nbroken line\r\n"
        "set-cookie:b=2\nX-Empty:\r\n");
    EXPECT_EQ(block.malformed, std::vector<std::string>{"broken line"});
    // Comparing the dumped text checks the order of the keys too: the joined cookie stays where
    // its first line stood.
    EXPECT_EQ(headers_object(block.headers).dump(),
              R"({"Content-Type":"text/html","Set-Cookie":"a=1, b=2","X-Empty":""})");
}

TEST(StandinScenario, ReadsStepsAndNamesWhatIsWrong) {
    // Ten lines, of which 1, 3, 6 and 10 become steps, 2 is blank, and the other five are each
    // wrong in their own way.
    const auto scenario = parse_scenario(
        "{\"step\":\"navigate\",\"url\":\"https://a.example/\",\"user_initiated\":true}\r\n"
        "\n"
        "{\"step\":\"resource\",\"url\":\"https://a.example/x.png\",\"context\":\"image\"}\n"
        "{\"step\":\"resource\",\"url\":\"https://a.example/x\",\"context\":\"all\"}\n"
        "{\"step\":\"web_message\",\"source\":\"https://a.example/\"}\n"
        "{\"step\":\"permission\",\"url\":\"https://a.example/\",\"kind\":\"camera\"}\n"
        "{\"step\":\"wait\",\"ms\":-1}\n"
        "{\"step\":\"fly\"}\n"
        "not json\n"
        "{\"step\":\"wait_for_navigate\"}\n");
    // ASSERT and not EXPECT, because the checks below index into the steps and would read past the
    // end if some were missing.
    ASSERT_EQ(scenario.steps.size(), 4u);
    EXPECT_EQ(scenario.steps[0].kind, Step::Kind::kNavigate);
    EXPECT_TRUE(scenario.steps[0].user_initiated);
    EXPECT_EQ(scenario.steps[1].context, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE);
    EXPECT_EQ(scenario.steps[2].permission, COREWEBVIEW2_PERMISSION_KIND_CAMERA);
    // The last line gives no "ms", so the step has to carry the default timeout.
    EXPECT_EQ(scenario.steps[3].ms, kDefaultNavigateTimeoutMs);
    // The numbers count lines of the input, the blank one included, so the first bad line is 4.
    // Five errors also show that reading goes on after a bad line.
    const std::vector<std::string> errors{
        "line 4: unknown resource context \"all\"",
        "line 5: a web message needs \"text\" or \"json\"",
        "line 7: \"ms\" has the wrong type",
        "line 8: unknown step \"fly\"",
        "line 9: not JSON",
    };
    EXPECT_EQ(scenario.errors, errors);
}

TEST(StandinScripts, InvocationKeyIsTheFirstInOrderOfAddition) {
    // The first script has no key, so the search has to pass over it; the last has another key
    // that must not win over k1.
    const std::vector<std::string> scripts{
        "console.log('no key here')",
        "const INVOCATION_KEY = \"k1\"; const OTHER = 1;",
        "const INVOCATION_KEY = \"k2\";",
    };
    EXPECT_EQ(invocation_key(scripts), "k1");
    // Single quotes and missing spaces do not fit the expected form, so there is no key at all.
    EXPECT_EQ(invocation_key(std::vector<std::string>{"INVOCATION_KEY='single'"}), std::nullopt);
    // The replacement contains the search text. It must appear once for each original occurrence
    // and not be expanded again.
    EXPECT_EQ(replace_all("{\"key\":\"$KEY\",\"again\":\"$KEY\"}", "$KEY", "k$KEY"),
              "{\"key\":\"k$KEY\",\"again\":\"k$KEY\"}");
}

TEST(StandinText, LossyUtf8KeepsWellFormedTextAndReplacesTheRest) {
    // Each bad byte gets a replacement of its own: two for the overlong form, three for the
    // surrogate, two for the sequence cut short. The literal with "b" is split because a hex
    // escape would otherwise take the b as another digit.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA7\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut short
    };
    for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out);
    // Nine bytes fill three whole groups and need no padding; the two bytes below leave one group
    // short and end in a single "=".
    EXPECT_EQ(base64("<p>hi</p>"), "PHA+aGk8L3A+");
    EXPECT_EQ(base64("ab"), "YWI=");
}

}  // namespace
}  // namespace velquinor::standin
