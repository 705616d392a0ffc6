// The content this build packaged, served through the real handler: the boot
// page with its policy, and the icons.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/settings.hpp"
#include "fixture_content.hpp"
#include "packaging.hpp"
#include "window/content.hpp"
#include "window/navigation_policy.hpp"

namespace velquinor::window {
namespace {

using platform::ContentRequest;
using platform::ContentResponse;

// Serves the packaged content of this build through one real handler, and checks that what the
// headers promise agrees with the body sent along. The handler is made on the first load and
// reused by later ones, so repeated loads show what changes from response to response. Small text
// helpers cut a policy directive or the inline script out of a response, and the tests compare the
// two sides. Builds that package another content folder skip these tests.
ContentResponse load(std::string_view path) {
    static const platform::ContentHandler handler =
        make_content_handler(core::built_settings().content_security_policy);
    return handler(ContentRequest{std::string(window::kLocalOrigin) + std::string(path)});
}

// Returns the directive with its name, up to but without the semicolon: script-src in "default-src
// 'self'; script-src 'self'" gives "script-src 'self'". For the last directive find returns npos,
// and substr cuts the oversized count at the end of the text. A missing directive gives an empty
// string.
std::string directive(const std::string& policy, std::string_view name) {
    std::size_t at = policy.find(std::string(name) + " ");
    if (at == std::string::npos) return {};
    return policy.substr(at, policy.find(';', at) - at);
}

// The text of the page's one inline script, as served.
std::string inline_script(const std::string& page) {
    // Matches a script tag without attributes only. The 8 is the length of that tag: for
    // "<script>go()</script>" open is 0 and close is 12, so four characters from position 8 are
    // returned.
    std::size_t open = page.find("<script>");
    std::size_t close = page.find("</script>", open);
    if (open == std::string::npos || close == std::string::npos) return {};
    return page.substr(open + 8, close - open - 8);
}

class BootPage : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running at all.
        if (!VELQUINOR_PRODUCT_CONTENT) GTEST_SKIP() << "this build packages another content folder";
    }
};

TEST_F(BootPage, OnlyTheThreeFilesArePackaged) {
    std::vector<std::string_view> keys;
    for (const auto& f : packaged_files()) keys.push_back(f.key);
    // Comparing whole vectors fixes the order of the keys as well as the set.
    EXPECT_EQ(keys, (std::vector<std::string_view>{"/apple-touch-icon.png", "/favicon.svg", "/index.html"}));
}

TEST_F(BootPage, ScriptIsAllowedByItsHashAndTheStyleByTheNonceInThePage) {
    const std::string settings_policy = core::built_settings().content_security_policy;
    std::string last_nonce;
    // Two loads are needed to see the nonce change. The first comparison is against an empty
    // string, which the pattern's one or more digits can never equal.
    for (int load_number = 0; load_number < 2; ++load_number) {
        ContentResponse r = load("/");
        ASSERT_EQ(r.status, 200);
        ASSERT_EQ(r.mime_type, "text/html");
        std::string policy = testing::header(r, "Content-Security-Policy");

        // script-src ends with the hash of the script text actually served.
        std::string script = inline_script(r.body);
        ASSERT_FALSE(script.empty());
        std::string hash = tools::script_hash_source(script);
        // The quote and "sha256-" take 8 characters, the base64 of a 32-byte digest 44, and the
        // closing quote 1.
        EXPECT_EQ(hash.size(), 53u);
        // Full equality also shows that nothing but the hash was added to the directive.
        EXPECT_EQ(directive(policy, "script-src"), directive(settings_policy, "script-src") + " " + hash);

        // style-src carries the number standing in the page's style element.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.body, m, std::regex("<style nonce=\"([0-9]+)\">")));
        EXPECT_EQ(directive(policy, "style-src"),
                  directive(settings_policy, "style-src") + " 'nonce-" + m[1].str() + "'");
        // A placeholder left in the page would be a nonce that the header does not carry.
        EXPECT_EQ(r.body.find("__VELQUINOR_"), std::string::npos);
        EXPECT_NE(m[1].str(), last_nonce);
        last_nonce = m[1].str();
    }
}

TEST_F(BootPage, CarriesThePortalHostOfThisBuild) {
    ContentResponse r = load("/index.html");
    const std::string site = "https://" + core::built_settings().portal_app_host;
    EXPECT_NE(r.body.find("const SITE = \"" + site + "\";"), std::string::npos);
    // No build-time marker may survive packaging, whatever its name after the prefix.
    EXPECT_EQ(r.body.find("@VELQUINOR_"), std::string::npos);
}

TEST_F(BootPage, BindsNoInlineEventHandlers) {
    ContentResponse r = load("/");
    // A plain hash source covers script elements and not handler attributes, so an onclick in the
    // markup would not run under this policy. The page has to bind its click in the script
    // instead.
    EXPECT_FALSE(std::regex_search(r.body, std::regex("<[^>]*\\son[a-z]+\\s*=", std::regex::icase)));
    EXPECT_NE(r.body.find("addEventListener(\"click\", baglan)"), std::string::npos);
}

TEST_F(BootPage, UnknownPathsShowThePage) {
    // None of these names a packaged file except the last, which is the root with a query and a
    // fragment.
    for (std::string_view path : {"/index", "/play", "/a/b/", "/x.png", "/?q=1#f"}) {
        ContentResponse r = load(path);
        EXPECT_EQ(r.mime_type, "text/html") << path;
        EXPECT_NE(r.body.find("<title>Velquinor</title>"), std::string::npos) << path;
    }
}

TEST(PackagedIcons, ServedWithTheirTypesAndNoPolicy) {
    if (!VELQUINOR_PRODUCT_CONTENT) GTEST_SKIP() << "this build packages another content folder";
    ContentResponse svg = load("/favicon.svg");
    EXPECT_EQ(svg.mime_type, "image/svg+xml");
    EXPECT_FALSE(testing::has_header(svg, "Content-Security-Policy"));
    EXPECT_NE(svg.body.find("<rect width=\"64\" height=\"64\" rx=\"14\" fill=\"#5d00ff\"/>"),
              std::string::npos);

    ContentResponse png = load("/apple-touch-icon.png");
    EXPECT_EQ(png.mime_type, "image/png");
    EXPECT_FALSE(testing::has_header(png, "Content-Security-Policy"));
    // IHDR: 180 x 180, 8 bits per channel, colour type 6 (RGBA).
    ASSERT_GE(png.body.size(), 26u);
    // The lengths are passed explicitly because a string built from the bare literal would end at
    // its first zero byte. The header fields start at 16, after the 8-byte signature and the
    // chunk's 4-byte length and 4-byte type; 0xb4 is 180.
    EXPECT_EQ(png.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.body.substr(16, 10), std::string("\0\0\0\xb4\0\0\0\xb4\x08\x06", 10));
}

}  // namespace
}  // namespace velquinor::window
