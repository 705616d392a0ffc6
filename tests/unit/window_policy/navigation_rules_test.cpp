// The main frame's URL patterns against the rule they are made from. The engine
// checks top-level loads with the patterns alone, so any URL on which the two
// disagree is either a page the window loads against the rule or one it wrongly
// refuses. Each input goes through both: the rule on the text as reported, the
// patterns on the URL as the engine serialises it (our parser's href).
#include "window/navigation_rules.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "url/url.hpp"
#include "window/navigation_policy.hpp"

namespace {

using velquinor::window::judge_navigation;
using velquinor::window::kLocalOrigin;
using velquinor::window::main_frame_url_patterns;
using velquinor::window::PolicyHosts;
using velquinor::window::Verdict;

const PolicyHosts kHosts{"app.velquinor.test", "velquinor.test"};

class Patterns {
public:
    explicit Patterns(const PolicyHosts& hosts) {
        for (const std::string& p : main_frame_url_patterns(hosts))
            compiled_.emplace_back(p, std::regex::ECMAScript);
    }
    bool allow(const std::string& url) const {
        for (const std::regex& rx : compiled_)
            if (std::regex_search(url, rx)) return true;
        return false;
    }

private:
    std::vector<std::regex> compiled_;
};

struct Disagreement {
    std::string input, href;
    bool rule_allows, patterns_allow;
};

// Runs `inputs` through both; returns every disagreement and counts the URLs compared.
std::vector<Disagreement> compare(const std::vector<std::string>& inputs, const PolicyHosts& hosts,
                                  std::size_t* compared = nullptr) {
    const Patterns patterns(hosts);
    std::vector<Disagreement> out;
    std::size_t n = 0;
    for (const std::string& input : inputs) {
        const auto parsed = velquinor::url::try_parse(input);
        if (!parsed) continue;  // the engine loads nothing it cannot parse
        ++n;
        const std::string href = parsed->href();
        const bool rule = judge_navigation(input, hosts).verdict == Verdict::Allow;
        const bool engine = patterns.allow(href);
        if (rule != engine) out.push_back({input, href, rule, engine});
    }
    if (compared) *compared = n;
    return out;
}

std::string describe(const std::vector<Disagreement>& found) {
    std::string text;
    for (const auto& d : found)
        text += "\n  " + d.input + " (" + d.href + "): rule " + (d.rule_allows ? "allows" : "refuses") +
                ", patterns " + (d.patterns_allow ? "allow" : "refuse");
    return text;
}

// Inputs of a URL test-data file (input alone when it has no base, and the
// expected href, which is what a page's link resolves to).
std::vector<std::string> inputs_of(const std::string& path) {
    std::ifstream in(path);
    const auto data = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    std::vector<std::string> out;
    if (!data.is_array()) return out;
    for (const auto& c : data) {
        if (!c.is_object()) continue;
        if (c.contains("input") && c.value("base", nlohmann::json()).is_null()) out.push_back(c["input"]);
        if (c.contains("href") && c["href"].is_string()) out.push_back(c["href"]);
    }
    return out;
}

TEST(MainFramePatterns, AgreeWithTheRuleOnTheHostileTable) {
    const auto inputs = inputs_of(VELQUINOR_SOURCE_DIR "/tests/unit/url/hostile_urls.json");
    ASSERT_GT(inputs.size(), 50u) << "hostile_urls.json not found or empty";
    std::size_t compared = 0;
    const auto found = compare(inputs, kHosts, &compared);
    EXPECT_GT(compared, 50u);
    EXPECT_TRUE(found.empty()) << describe(found);
}

TEST(MainFramePatterns, AgreeWithTheRuleOnTheUrlStandardData) {
    const auto inputs = inputs_of(VELQUINOR_TESTDATA_DIR "/wpt/urltestdata.json");
    ASSERT_GT(inputs.size(), 800u) << "urltestdata.json not found or empty";
    // Also as if the data's example hosts were the portal's.
    for (const PolicyHosts& hosts :
         {kHosts, PolicyHosts{"www.example.com", "example.org"}, PolicyHosts{"example.com", "xn--ls8h.la"}}) {
        SCOPED_TRACE(hosts.app_host);
        const auto found = compare(inputs, hosts);
        EXPECT_TRUE(found.empty()) << describe(found);
    }
}

// Every way of writing an authority around the portal's names, and the usual
// look-alikes, under each scheme the engine might load.
TEST(MainFramePatterns, AgreeWithTheRuleOnEveryAuthorityShape) {
    const std::vector<std::string> schemes = {"http://", "https://", "HTTPS://",      "velquinor://", "ws://",
                                              "ftp://",  "file://",  "blob:https://", "about:"};
    const std::vector<std::string> userinfo = {
        "", "u@", "u:p@", "app.velquinor.test@", "a@b@", "velquinor.test:443@", "%40@"};
    const std::vector<std::string> hosts = {"app.velquinor.test",
                                            "velquinor.test",
                                            "x.y.velquinor.test",
                                            "APP.Velquinor.Test",
                                            "velquinor.test.",
                                            "app.velquinor.test.",
                                            "evilvelquinor.test",
                                            "velquinor.test.evil.com",
                                            ".velquinor.test",
                                            "a..velquinor.test",
                                            "velquinor%2Etest",
                                            "localhost",
                                            "localhost.evil.com",
                                            "127.0.0.1",
                                            "[::1]",
                                            "velquinor.test\\",
                                            "evil.com\\@velquinor.test",
                                            "xn--velquinr-tbh.test",
                                            "blank",
                                            ""};
    const std::vector<std::string> rests = {"",   "/",  ":8443/",     ":443/",  ":/", "/play?x=1#y",
                                            "?q", "#f", "/@evil.com", ":65536/"};
    std::vector<std::string> inputs = {"about:blank",  "about:blank#",     "about:blank?x",
                                       "about:srcdoc", "data:text/html,x", "javascript:alert(1)"};
    for (const auto& s : schemes)
        for (const auto& u : userinfo)
            for (const auto& h : hosts)
                for (const auto& r : rests) inputs.push_back(s + u + h + r);
    std::size_t compared = 0;
    const auto found = compare(inputs, kHosts, &compared);
    EXPECT_GT(compared, 5000u);
    EXPECT_TRUE(found.empty()) << describe(found);
}

// An empty host admits nothing; the local pages stay reachable.
TEST(MainFramePatterns, EmptyHostsAdmitOnlyTheLocalPages) {
    const Patterns patterns({"", ""});
    EXPECT_TRUE(patterns.allow(std::string(kLocalOrigin) + "/"));
    EXPECT_TRUE(patterns.allow("about:blank"));
    EXPECT_FALSE(patterns.allow("https://velquinor.test/"));
    EXPECT_FALSE(patterns.allow("https://x/"));
}

// The engine rejects a rule list whose patterns leave its subset, and then the
// window loads nothing: no alternation, counted repeats, escapes of classes,
// look-arounds, "^" or "$" out of place, non-ASCII.
TEST(MainFramePatterns, StayInsideTheEnginesRegexSubset) {
    const std::regex outside(R"(\||\{|\\[dDwWsSbB]|\(\?[=!<]|[^[]\^|\$.)");
    for (const std::string& p : main_frame_url_patterns(kHosts)) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(std::regex_search(p, outside));
        EXPECT_TRUE(p.starts_with("^"));
        for (unsigned char c : p) EXPECT_LT(c, 0x80);
    }
}

}  // namespace
