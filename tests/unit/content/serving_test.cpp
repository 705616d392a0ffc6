// Which packaged file a local URL is answered with, under which type, and the
// debug lines the fallbacks write; the failures of serving.
#include <gtest/gtest.h>

#include "fixture_content.hpp"
#include "window/content.hpp"
#include "window/navigation_policy.hpp"

namespace velquinor::window {
namespace {

using platform::ContentRequest;
using platform::Level;
using testing::FixtureContent;
using testing::LogCapture;

// Names no nonce or hash, so a page without a nonce placeholder is expected to carry it unchanged.
const std::string kPolicy = "default-src 'self'; script-src 'self'; style-src 'self'";

// Holds one file for each way a path can resolve: exact key, key plus ".html", a directory's
// index, and the root index as last resort. Returning the unnamed object builds it directly in the
// caller's variable, so its views stay valid. The PNG text is given its length, 10, because
// reading it as a C string would stop at the first zero byte.
FixtureContent site() {
    return FixtureContent({
        {"/index.html", "<title>index</title>"},
        {"/about.html", "<title>about</title>"},
        {"/docs/index.html", "<title>docs</title>"},
        {"/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"/apple-touch-icon.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
    });
}

// Builds the exact text of one debug line. `path` is the request path as the log spells it,
// without the leading "/", and `name` is the try that follows, also without it.
std::string fallback(std::string_view path, std::string_view name) {
    return "Asset `" + std::string(path) + "` not found; fallback to " + std::string(name);
}

struct ServeCase {
    std::string url;
    // Must be a key of site(), or the test stops before it compares anything.
    std::string key;  // the file whose content answers
    std::string type;
    // In the order written; empty when the first try finds the file.
    std::vector<std::string> debug_lines;
};

class Serving : public ::testing::TestWithParam<ServeCase> {};

// Runs one URL through serve_content() and checks status, type, body, policy header and log
// together, so a file reached by the wrong route fails even when its content is right.
TEST_P(Serving, AnswersWithTheResolvedFileTypeAndFallbackLines) {
    const ServeCase& c = GetParam();
    FixtureContent content = site();
    LogCapture log;

    auto response = serve_content(content.files(), kPolicy, ContentRequest{c.url});

    // Looks the expected file up by key, so the size is compared with the record and not repeated
    // in each case.
    auto expected = std::ranges::find(content.files(), c.key, &PackagedFile::key);
    ASSERT_NE(expected, content.files().end());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.mime_type, c.type);
    EXPECT_EQ(response.body.size(), expected->size);
    // HTML bodies differ in their titles, which shows which page answered. An HTML key other than
    // the first two counts as "docs", so a new page in site() needs its own branch here.
    if (c.key.ends_with(".html")) {
        std::string title = c.key == "/index.html" ? "index" : c.key == "/about.html" ? "about" : "docs";
        EXPECT_EQ(response.body, "<title>" + title + "</title>");
    }
    // The policy goes with HTML documents only.
    EXPECT_EQ(testing::has_header(response, "Content-Security-Policy"), c.type == "text/html");
    // Compares the whole list, so an extra, missing or reordered line fails too.
    EXPECT_EQ(log.messages(Level::Debug, platform::target::content), c.debug_lines);
}

// A std::string, so that the cases below can append paths with +.
const std::string kOrigin(kLocalOrigin);

// The debug lines count the tries after the first. "/docs" misses as "/docs" and as "/docs.html",
// then hits "/docs/index.html": two lines. "/index" hits on its second try, "/index.html": one
// line. "/play" runs through to the root index: three lines, and still status 200.
INSTANTIATE_TEST_SUITE_P(
    Urls, Serving,
    ::testing::Values(
        ServeCase{kOrigin + "/", "/index.html", "text/html", {}},
        ServeCase{kOrigin, "/index.html", "text/html", {}},
        ServeCase{kOrigin + "/index.html", "/index.html", "text/html", {}},
        ServeCase{kOrigin + "/index", "/index.html", "text/html", {fallback("index", "index.html")}},
        ServeCase{kOrigin + "/?from=tray#top", "/index.html", "text/html", {}},
        ServeCase{kOrigin + "/index.html#x?y", "/index.html", "text/html", {}},
        ServeCase{kOrigin + "/play",
                  "/index.html",
                  "text/html",
                  {fallback("play", "play.html"), fallback("play", "play/index.html"),
                   fallback("play", "index.html")}},
        ServeCase{
            kOrigin + "/a/b/",
            "/index.html",
            "text/html",
            {fallback("a/b", "a/b.html"), fallback("a/b", "a/b/index.html"), fallback("a/b", "index.html")}},
        // A missing image is answered with the boot page, as the page it is.
        ServeCase{kOrigin + "/x.png",
                  "/index.html",
                  "text/html",
                  {fallback("x.png", "x.png.html"), fallback("x.png", "x.png/index.html"),
                   fallback("x.png", "index.html")}},
        ServeCase{kOrigin + "/about", "/about.html", "text/html", {fallback("about", "about.html")}},
        ServeCase{kOrigin + "/about/", "/about.html", "text/html", {fallback("about", "about.html")}},
        ServeCase{kOrigin + "/docs",
                  "/docs/index.html",
                  "text/html",
                  {fallback("docs", "docs.html"), fallback("docs", "docs/index.html")}},
        ServeCase{kOrigin + "/favicon.svg", "/favicon.svg", "image/svg+xml", {}},
        ServeCase{kOrigin + "/favicon.svg?v=2#frag", "/favicon.svg", "image/svg+xml", {}},
        ServeCase{kOrigin + "/f%61vicon.svg", "/favicon.svg", "image/svg+xml", {}},
        ServeCase{kOrigin + "/apple-touch-icon.png", "/apple-touch-icon.png", "image/png", {}},
        // Invalid UTF-8 after decoding is replaced, not refused.
        ServeCase{
            kOrigin + "/%FFx",
            "/index.html",
            "text/html",
            {fallback("\xEF\xBF\xBDx", "\xEF\xBF\xBDx.html"),
             fallback("\xEF\xBF\xBDx", "\xEF\xBF\xBDx/index.html"), fallback("\xEF\xBF\xBDx", "index.html")}},
        // A decoded line break cannot start a log line of its own.
        ServeCase{kOrigin + "/a%0Ab",
                  "/index.html",
                  "text/html",
                  {fallback("a%0Ab", "a%0Ab.html"), fallback("a%0Ab", "a%0Ab/index.html"),
                   fallback("a%0Ab", "index.html")}},
        // The other forms of the origin resolve the same way.
        ServeCase{"http://velquinor.localhost/favicon.svg", "/favicon.svg", "image/svg+xml", {}},
        ServeCase{"/about", "/about.html", "text/html", {fallback("about", "about.html")}}));

struct PathCase {
    std::string url;
    std::string path;
};

// Checks the path alone, with no files involved. For "/a//" one trailing "/" goes, leaving "/a/",
// then the leading one, leaving "a/". In "%C3%BC%zz%4" the first two escapes decode to one
// two-byte character, while "%zz" has no hex digits and "%4" lacks its second, so both stay as
// text. Dot segments are not resolved: "../../etc/passwd" comes out as written.
TEST(RequestPath, FollowsTheResolutionSteps) {
    const PathCase cases[] = {
        {"velquinor://localhost/", "index.html"},
        {"velquinor://localhost", "index.html"},
        {"velquinor://localhost?q", "index.html"},
        {"velquinor://localhost/a/b/", "a/b"},
        {"velquinor://localhost/a//", "a/"},  // only one trailing "/" goes
        {"velquinor://localhost//a", "/a"},   // only one leading "/" goes
        {"velquinor://localhost/a%2Fb", "a/b"},
        {"velquinor://localhost/%C3%BC%zz%4", "\xC3\xBC%zz%4"},  // malformed escapes stay
        {"velquinor://localhost/%E2%82", "\xEF\xBF\xBD"},        // a cut sequence is one replacement
        {"velquinor://localhost/../../etc/passwd", "../../etc/passwd"},
    };
    // Prints the URL on a mismatch, since the loop goes on through the remaining cases.
    for (const auto& c : cases) EXPECT_EQ(request_path(c.url), c.path) << c.url;
}

// With no index packaged the last try misses as well. All three fallbacks are still announced,
// hence three debug lines, followed by one error and an empty 404.
TEST(ServingFailure, NoIndexToFallBackToIsAnErrorNotACrash) {
    FixtureContent content({{"/favicon.svg", "<svg/>"}});
    LogCapture log;
    auto response = serve_content(content.files(), kPolicy, ContentRequest{kOrigin + "/play"});
    EXPECT_EQ(response.status, 404);
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(log.messages(Level::Debug, platform::target::content).size(), 3u);
    EXPECT_EQ(log.messages(Level::Error, platform::target::content).size(), 1u);
}

// The record is written by hand because FixtureContent stores the true size. Four bytes against a
// recorded 100 make unpack() fail; its message is expected in the log word for word, and the
// status is 500, as the file was found but could not be read.
TEST(ServingFailure, DamagedPackageIsAnErrorNotACrash) {
    const unsigned char cut[] = {'<', 'p', '>', 'o'};
    const PackagedFile files[] = {{"/index.html", cut, 100, {}}};
    LogCapture log;
    auto response = serve_content(files, kPolicy, ContentRequest{kOrigin + "/"});
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(log.messages(Level::Error, platform::target::content),
              std::vector<std::string>{"the packaged file /index.html is not stored whole"});
}

// The page holds the style nonce placeholder, so serving it needs a random value. When the source
// fails, the answer is expected to be a 500 without a policy header, and the source's own error
// text is the one line logged.
TEST(ServingFailure, NoRandomnessMeansNoPageRatherThanAGuessableNonce) {
    FixtureContent content({{"/index.html", "<style nonce=\"__VELQUINOR_STYLE_NONCE__\"></style>"}});
    LogCapture log;
    NonceSource broken = [] { return Result<std::uint64_t>(fail("no entropy")); };
    auto response = serve_content(content.files(), kPolicy, ContentRequest{kOrigin + "/"}, broken);
    EXPECT_EQ(response.status, 500);
    EXPECT_FALSE(testing::has_header(response, "Content-Security-Policy"));
    EXPECT_EQ(log.messages(Level::Error, platform::target::content), std::vector<std::string>{"no entropy"});
}

// Covers both kinds of damage. C3 announces a two-byte character but "(" cannot continue it, so C3
// alone is replaced and "(" stays. F0 9F 98 is a four-byte character cut at the end, and its three
// bytes together become one replacement.
TEST(Serving, InvalidUtf8InADocumentIsReplaced) {
    FixtureContent content({{"/index.html", "a\xC3(b\xF0\x9F\x98"}});
    auto response = serve_content(content.files(), kPolicy, ContentRequest{kOrigin + "/"});
    EXPECT_EQ(response.body, "a\xEF\xBF\xBD(b\xEF\xBF\xBD");
}

// Goes through the handler rather than serve_content(), to show that the policy and the file set
// given at creation are the ones used for a later request. "/about" also needs the ".html"
// fallback.
TEST(Serving, HandlerServesItsContentSet) {
    FixtureContent content = site();
    auto handler = make_content_handler(kPolicy, content.files());
    auto response = handler(ContentRequest{kOrigin + "/about"});
    EXPECT_EQ(response.body, "<title>about</title>");
    EXPECT_EQ(testing::header(response, "Content-Security-Policy"), kPolicy);
}

// The extension is matched without regard to case, as "/LOGO.PNG" shows. It is sought in the last
// path segment: the dot in "/v1.2/notes" belongs to a directory, so that key gets the same general
// type as "/notes".
TEST(ContentType, ByTheServedKeysExtension) {
    EXPECT_EQ(content_type("/index.html"), "text/html");
    EXPECT_EQ(content_type("/favicon.svg"), "image/svg+xml");
    EXPECT_EQ(content_type("/apple-touch-icon.png"), "image/png");
    EXPECT_EQ(content_type("/LOGO.PNG"), "image/png");
    EXPECT_EQ(content_type("/notes"), "application/octet-stream");
    EXPECT_EQ(content_type("/v1.2/notes"), "application/octet-stream");
}

}  // namespace
}  // namespace velquinor::window
