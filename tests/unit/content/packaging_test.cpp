// The packager: nonce placeholders and script hashes on fixture documents, and
// the packager program run on fixture folders as the build runs it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "packaging.hpp"
#include "window/packaged_content.hpp"

namespace velquinor::tools {
namespace {

namespace fs = std::filesystem;

// Checks the packager at two levels: its library functions on short texts, then the program
// itself, started through the shell on a temporary folder. The library cases fix where a nonce
// placeholder goes and which script texts are hashed. The program tests write input files, call
// pack, and then read back the manifest, the staged page, the generated source or the error
// output. Each of those outputs has one fixed path in the test's folder, so a result to be
// compared later has to be read before the next run.
const std::string kStyle(window::kStyleNoncePlaceholder);
const std::string kScript(window::kScriptNoncePlaceholder);

TEST(ScriptHash, KnownAnswer) {
    // The example inline script of the CSP hash-source documentation.
    EXPECT_EQ(script_hash_source("alert('Hello, world.');"),
              "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
    // The digest has a fixed size, so the source is 53 characters long however short the script
    // is.
    EXPECT_EQ(script_hash_source("x").size(), 53u);
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
struct HtmlCase {
    std::string name;
    std::string input;
    std::string output;
    std::vector<std::string> hashed_texts;  // the script texts whose hashes are recorded
};

class PrepareHtml : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(PrepareHtml, AddsPlaceholdersAndHashesScripts) {
    const HtmlCase& c = GetParam();
    PreparedDocument prepared = prepare_html(c.input);
    EXPECT_EQ(prepared.text, c.output);
    std::vector<std::string> expected;
    // The expected hashes come from the same function the packager library uses, so this test
    // shows which texts are hashed and in what order; ScriptHash.KnownAnswer is what pins the hash
    // itself.
    for (const auto& t : c.hashed_texts) expected.push_back(script_hash_source(t));
    EXPECT_EQ(prepared.script_hashes, expected);
}

// A placeholder goes right after the tag name, before existing attributes, and the tag keeps its
// own letter case. Script tags fall into three groups: a remote src gets a nonce, a local src gets
// nothing, and inline text is hashed byte for byte, line breaks included. The later cases fix
// where script text ends: "</script >" closes it, "</scripts>" does not, and a quoted ">" does not
// end the opening tag. Comments, titles and textareas are passed over as text.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PrepareHtml,
    ::testing::Values(
        HtmlCase{"StyleGetsNonce",
                 "<head><style>p{}</style></head>",
                 "<head><style nonce=\"" + kStyle + "\">p{}</style></head>",
                 {}},
        HtmlCase{"StyleWithAttributes",
                 "<STYLE media=\"screen\">p{}</STYLE>",
                 "<STYLE nonce=\"" + kStyle + "\" media=\"screen\">p{}</STYLE>",
                 {}},
        HtmlCase{"RemoteScriptGetsNonce",
                 "<script src=\"https://cdn.example/a.js\"></script>",
                 "<script nonce=\"" + kScript + "\" src=\"https://cdn.example/a.js\"></script>",
                 {}},
        HtmlCase{"LocalScriptGetsNone",
                 "<script src=\"app.js\"></script>",
                 "<script src=\"app.js\"></script>",
                 {}},
        HtmlCase{"InlineScriptHashedExactly",
                 "<script>\n  go();\n</script>",
                 "<script>\n  go();\n</script>",
                 {"\n  go();\n"}},
        HtmlCase{"EveryInlineScriptInOrder",
                 "<script>a()</script><p>x</p><script type=\"module\">b()</script >",
                 "<script>a()</script><p>x</p><script type=\"module\">b()</script >",
                 {"a()", "b()"}},
        HtmlCase{"EmptyScriptHasNoHash", "<script></script>", "<script></script>", {}},
        HtmlCase{"TagsInsideScriptTextAreText",
                 "<script>let s = '<style>';</script>",
                 "<script>let s = '<style>';</script>",
                 {"let s = '<style>';"}},
        HtmlCase{"ScriptEndNeedsTheWholeName",
                 "<script>a('</scripts>')</script>",
                 "<script>a('</scripts>')</script>",
                 {"a('</scripts>')"}},
        HtmlCase{"QuotedGreaterThanInAttribute",
                 "<script data-x=\"a>b\">c()</script>",
                 "<script data-x=\"a>b\">c()</script>",
                 {"c()"}},
        HtmlCase{
            "CommentsAndTitlesAreNotMarkup",
            "<!-- <script>no()</script> --><title><style></title><textarea><script>t</script></textarea>",
            "<!-- <script>no()</script> --><title><style></title><textarea><script>t</script></textarea>",
            {}},
        HtmlCase{"UnclosedScriptRunsToTheEnd", "<script>tail", "<script>tail", {"tail"}}),
    [](const auto& info) { return info.param.name; });

TEST(Utf8Check, AcceptsUtf8AndRefusesTheRest) {
    // Covers two-byte and three-byte sequences among plain ASCII; the next line adds a four-byte
    // one.
    EXPECT_TRUE(is_valid_utf8("Ba\xC5\x9Flat\xC4\xB1l\xC4\xB1yor\xE2\x80\xA6"));
    EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x98\x80"));
    // The refused inputs are, in order: a lead byte with nothing after it, an overlong form of
    // U+0000, the surrogate U+D800, and U+110000, one past the last code point.
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));
}

TEST(FillMarkers, ReplacesEveryNamedMarkerOnly) {
    // Values are not scanned again: B's value "@A@" stays as written even though A is defined. A
    // marker without a value, here @C@, is left in place.
    EXPECT_EQ(fill_markers("@A@-@B@-@A@-@C@", {{"A", "1"}, {"B", "@A@"}}), "1-@A@-1-@C@");
}

// Runs the packager program on a folder of the test's own.
class Packager : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in the buffer it is given, so the pattern must be
        // a writable string, and dir_ is taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "velquinor-pack-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    void write(const std::string& name, const std::string& text) {
        // A name may contain folders, which are created first.
        fs::create_directories((dir_ / "in" / name).parent_path());
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before pack starts the program.
        std::ofstream(dir_ / "in" / name, std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty string, so a missing output shows up as a
    // failed comparison in the test.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Exit status of the packager over the given files (names in "in/").
    int pack(const std::vector<std::string>& names, const std::string& extra = "") {
        // The paths stand in single quotes for the shell, while extra is added bare so that it can
        // hold several arguments, such as an option and its value.
        std::string command = std::string(VELQUINOR_PACK_TOOL) + " --output '" + (dir_ / "out.cpp").string() +
                              "' --stage '" + (dir_ / "stage").string() + "' --manifest '" +
                              (dir_ / "manifest.txt").string() + "' " + extra;
        // Each file is passed as name=path; the name decides the key it is packaged under,
        // index.html becoming /index.html.
        for (const auto& n : names) command += " --file '" + n + "=" + (dir_ / "in" / n).string() + "'";
        command += " 2>'" + (dir_ / "stderr.txt").string() + "'";
        int status = std::system(command.c_str());
        // std::system returns a wait status, not an exit code, so it has to be unpacked. A run
        // ended by a signal gives -1, which no exit code can equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string manifest() { return read(dir_ / "manifest.txt"); }
    std::string stderr_text() { return read(dir_ / "stderr.txt"); }

    fs::path dir_;
};

// Holds one style, one inline script and one marker, so a successful run needs a --define for
// VELQUINOR_SITE.
const std::string kPage =
    "<!DOCTYPE html><html><head><style>b{}</style></head><body>\n"
    "<script>\nconst SITE = \"@VELQUINOR_SITE@\";\nbaglan();\n</script>\n</body></html>\n";

TEST_F(Packager, RecordsTheHashOfTheServedScriptText) {
    write("index.html", kPage);
    write("logo.svg", "<svg/>");
    ASSERT_EQ(pack({"index.html", "logo.svg"}, "--define VELQUINOR_SITE=https://app.example.test"), 0)
        << stderr_text();

    // The marker is filled in before hashing: the hash is of the bytes served.
    const std::string served_script = "\nconst SITE = \"https://app.example.test\";\nbaglan();\n";
    std::string staged = read(dir_ / "stage" / "index.html");
    EXPECT_NE(staged.find("<style nonce=\"" + kStyle + "\">"), std::string::npos);
    EXPECT_NE(staged.find("<script>" + served_script + "</script>"), std::string::npos);
    // A manifest line is the key, the size of the prepared text and then the script hashes. The
    // svg has no script, so its line ends after the 6 bytes of "<svg/>".
    EXPECT_EQ(manifest(), "/index.html " + std::to_string(staged.size()) + " " +
                              script_hash_source(served_script) + "\n/logo.svg 6\n");
    std::string source = read(dir_ / "out.cpp");
    EXPECT_NE(source.find("\"/index.html\""), std::string::npos);
    EXPECT_NE(source.find(script_hash_source(served_script)), std::string::npos);
}

TEST_F(Packager, OneChangedCharacterOfTheScriptChangesTheHash) {
    write("index.html", kPage);
    ASSERT_EQ(pack({"index.html"}, "--define VELQUINOR_SITE=https://a.test"), 0) << stderr_text();
    std::string first = manifest();

    std::string changed = kPage;
    // The replacement is as long as the original, so the size in the manifest stays the same and
    // only the hash can make the two differ.
    changed.replace(changed.find("baglan"), 6, "baglam");
    write("index.html", changed);
    ASSERT_EQ(pack({"index.html"}, "--define VELQUINOR_SITE=https://a.test"), 0) << stderr_text();
    EXPECT_NE(manifest(), first);

    // So does a different portal host written into the script.
    write("index.html", kPage);
    ASSERT_EQ(pack({"index.html"}, "--define VELQUINOR_SITE=https://b.test"), 0) << stderr_text();
    EXPECT_NE(manifest(), first);
}

TEST_F(Packager, RefusesContentItCannotServeSoundly) {
    write("favicon.svg", "<svg/>");
    // Only the names passed to pack are packaged. The files written here stay in the folder for
    // the later steps without taking part in them, and this first run fails because no index.html
    // is among its names.
    EXPECT_EQ(pack({"favicon.svg"}), 1);
    EXPECT_NE(stderr_text().find("index.html"), std::string::npos);

    // 0xC3 opens a two-byte sequence, and the "<" after it cannot continue one.
    write("index.html", "<p>\xC3</p>");
    EXPECT_EQ(pack({"index.html"}), 1);
    EXPECT_NE(stderr_text().find("not valid UTF-8"), std::string::npos);

    write("index.html", kPage);  // no value for the SITE marker
    EXPECT_EQ(pack({"index.html"}), 1);
    EXPECT_NE(stderr_text().find("@VELQUINOR_SITE@"), std::string::npos);
}

}  // namespace
}  // namespace velquinor::tools
