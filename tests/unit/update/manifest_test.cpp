/*
 * Checks how text from an update endpoint becomes a Manifest: parse_json_body turns it into a JSON
 * value, read_manifest turns that value into typed fields, and both report failure through a
 * Result with a message. Two tables drive the reader, one of accepted bodies with a callback that
 * inspects the result, one of rejected bodies with their messages. Both require the parsing step
 * to succeed first, so a failure there is not mistaken for one of the reader. The remaining tests
 * feed the parser malformed and deeply nested text and check the one-line rendering of a value.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace velquinor::update {
namespace {

using json = nlohmann::json;

// A bare member without outer braces, to be spliced into a body; the cases that use it add the
// closing brace themselves.
const std::string kPlatforms =
    R"("platforms": {"linux-x86_64": {"url": "https://dl.example/a.tar.gz", "signature": "sig-a"}})";

struct ReadCase {
    std::string name;
    std::string body;
    // Called after the body was read successfully. A failed ASSERT inside it leaves the callback,
    // not the loop over the cases.
    std::function<void(const Manifest&)> check;
};

TEST(ManifestRead, AcceptedForms) {
    // The document may be an object or a positional array in the order version, notes, pub_date,
    // platforms, url, signature. A non-null platforms member selects the per-platform form;
    // otherwise the top-level url and signature are read.
    const std::vector<ReadCase> cases = {
        {"per-platform object",
         R"({"version": "v0.2.0", "notes": "Yeni", "pub_date": "2025-01-05T10:00:00Z", )" + kPlatforms + "}",
         [](const Manifest& m) {
             EXPECT_EQ(to_string(m.version), "0.2.0");
             EXPECT_EQ(m.notes, "Yeni");
             // Fatal, since the next line dereferences the optional.
             ASSERT_TRUE(m.pub_date);
             EXPECT_EQ(to_string(*m.pub_date), "2025-01-05T10:00:00Z");
             ASSERT_TRUE(m.platforms);
             ASSERT_EQ(m.platforms->size(), 1u);
             EXPECT_EQ(m.platforms->at("linux-x86_64").url, "https://dl.example/a.tar.gz");
             EXPECT_EQ(m.platforms->at("linux-x86_64").signature, "sig-a");
         }},
        {"every leading v goes", R"({"version": "vv1.0.0", )" + kPlatforms + "}",
         [](const Manifest& m) { EXPECT_EQ(to_string(m.version), "1.0.0"); }},
        {"no leading v", R"({"version": "1.0.0-rc.1+b7", )" + kPlatforms + "}",
         [](const Manifest& m) { EXPECT_EQ(to_string(m.version), "1.0.0-rc.1+b7"); }},
        {"name stands for version", R"({"name": "v3.1.4", )" + kPlatforms + "}",
         [](const Manifest& m) { EXPECT_EQ(to_string(m.version), "3.1.4"); }},
        {"flat form",
         R"({"version": "0.2.0", "url": "https://dl.example/flat.deb", "signature": "sig-flat"})",
         [](const Manifest& m) {
             EXPECT_FALSE(m.platforms);
             EXPECT_EQ(m.url, "https://dl.example/flat.deb");
             EXPECT_EQ(m.signature, "sig-flat");
         }},
        {"null platforms means flat",
         R"({"version": "0.2.0", "platforms": null, "url": "https://dl.example/f", "signature": "s"})",
         [](const Manifest& m) {
             EXPECT_FALSE(m.platforms);
             EXPECT_EQ(m.url, "https://dl.example/f");
         }},
        {"platforms win over the top-level pair",
         R"({"version": "0.2.0", "url": "https://dl.example/top", "signature": "top", )" + kPlatforms + "}",
         [](const Manifest& m) {
             ASSERT_TRUE(m.platforms);
             // The top-level pair is dropped although it is valid, so the two forms do not mix in
             // one Manifest.
             EXPECT_FALSE(m.url);
             EXPECT_FALSE(m.signature);
         }},
        {"nulls are absent values",
         R"({"version": "0.2.0", "notes": null, "pub_date": null, )" + kPlatforms + "}",
         [](const Manifest& m) {
             EXPECT_FALSE(m.notes);
             EXPECT_FALSE(m.pub_date);
         }},
        {"unknown members are ignored",
         R"({"version": "0.2.0", "Version": 7, "extra": {"deep": [1, 2]}, "platforms": {"linux-x86_64": {"url": "https://dl.example/a", "signature": "s", "size": 5}}})",
         [](const Manifest& m) { EXPECT_EQ(m.platforms->at("linux-x86_64").url, "https://dl.example/a"); }},
        {"empty platforms object is still the per-platform form", R"({"version": "0.2.0", "platforms": {}})",
         [](const Manifest& m) {
             // An empty map differs from an absent one: falling back to the flat form here would
             // report a missing url instead.
             ASSERT_TRUE(m.platforms);
             EXPECT_TRUE(m.platforms->empty());
         }},
        {"URLs are written back by the parser",
         R"({"version": "0.2.0", "url": "HTTPS://DL.Example:443/a b", "signature": "s"})",
         [](const Manifest& m) { EXPECT_EQ(m.url, "https://dl.example/a%20b"); }},
        {"positional per-platform",
         R"(["v0.3.0", "notes", "2025-01-05T10:00:00+03:00", {"linux-x86_64": {"url": "https://dl.example/p", "signature": "s"}}, null, null])",
         [](const Manifest& m) {
             EXPECT_EQ(to_string(m.version), "0.3.0");
             EXPECT_EQ(m.notes, "notes");
             // The offset +03:00 is kept in minutes, 3 * 60 = 180.
             EXPECT_EQ(m.pub_date->offset_minutes, 180);
             EXPECT_EQ(m.platforms->at("linux-x86_64").url, "https://dl.example/p");
         }},
        {"positional flat", R"(["0.3.0", null, null, null, "https://dl.example/f", "sig"])",
         [](const Manifest& m) {
             EXPECT_FALSE(m.platforms);
             EXPECT_EQ(m.signature, "sig");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto value = parse_json_body(c.body);
        ASSERT_TRUE(value.has_value()) << value.error().text;
        auto m = read_manifest(*value);
        ASSERT_TRUE(m.has_value()) << m.error().text;
        c.check(*m);
    }
}

struct RejectCase {
    std::string body;
    std::string message;  // the exact text, or its start when it ends in "*"
};

TEST(ManifestRead, RejectedWithTheirMessages) {
    const std::string sig = R"("signature": "s")";
    // version and name fill the same field, so giving both is a duplicate even if one is null.
    // Null counts as absent for notes, pub_date, url and signature, but not for version or a
    // platform entry. Just the lower-case v is stripped: V1.0.0 fails on its V, and v alone leaves
    // an empty string. An array needs exactly six elements, with null for the unused ones.
    const std::vector<RejectCase> cases = {
        {R"({})", "missing field `version`"},
        {R"({"notes": "x", )" + kPlatforms + "}", "missing field `version`"},
        {R"({"version": "0.2.0", "name": "0.2.0", )" + kPlatforms + "}", "duplicate field `version`"},
        {R"({"version": null, "name": "0.2.0", )" + kPlatforms + "}", "duplicate field `version`"},
        {R"({"version": null, )" + kPlatforms + "}", "invalid type: null, expected a version string"},
        {R"({"version": 1, )" + kPlatforms + "}", "invalid type: integer `1`, expected a version string"},
        {R"({"version": "1.0", )" + kPlatforms + "}",
         "unexpected end of input while parsing minor version number"},
        {R"({"version": "V1.0.0", )" + kPlatforms + "}",
         "unexpected character 'V' while parsing major version number"},
        {R"({"version": "v", )" + kPlatforms + "}", "empty string, expected a semver version"},
        {R"({"version": "0.2.0", "notes": 5, )" + kPlatforms + "}",
         "invalid type: integer `5`, expected a string"},
        {R"({"version": "0.2.0", "pub_date": "2025-01-05", )" + kPlatforms + "}",
         "invalid value for `pub_date`: premature end of input, expected 'T' between the date and the time"},
        {R"({"version": "0.2.0", "pub_date": "2025-02-30T00:00:00Z", )" + kPlatforms + "}",
         "invalid value for `pub_date`: day 30 is out of range for February 2025"},
        {R"({"version": "0.2.0", "pub_date": 20250105, )" + kPlatforms + "}",
         "invalid type: integer `20250105`, expected a string"},
        {R"({"version": "0.2.0", "signature": "s"})", "the `url` field was not set on the updater response"},
        {R"({"version": "0.2.0", "url": null, "signature": "s"})",
         "the `url` field was not set on the updater response"},
        {R"({"version": "0.2.0", "url": "https://dl.example/f"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "0.2.0", "platforms": null, "url": "https://dl.example/f", "signature": null})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "0.2.0", "url": "/relative/path", "signature": "s"})", "*"},
        {R"({"version": "0.2.0", "url": 5, "signature": "s"})",
         "invalid type: integer `5`, expected a URL string"},
        {R"({"version": "0.2.0", "url": "https://dl.example/f", "signature": false})",
         "invalid type: boolean `false`, expected a string"},
        {R"({"version": "0.2.0", "platforms": []})", "invalid type: sequence, expected a map of platforms"},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": null}})",
         "invalid type: null, expected a platform entry for `linux-x86_64`"},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"signature": "s"}}})",
         "missing field `url` in platform `linux-x86_64`"},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://dl.example/a"}}})",
         "missing field `signature` in platform `linux-x86_64`"},
        {R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "nope", "signature": "s"}}})", "*"},
        {R"(["0.2.0", null, null, null, "https://dl.example/f"])",
         "invalid length 5, expected an array of 6 elements"},
        {R"(["0.2.0", null, null, null, "https://dl.example/f", "s", 7])",
         "invalid length 7, expected an array of 6 elements"},
        {R"("0.2.0")", R"(invalid type: string "0.2.0", expected a release manifest object)"},
        {R"(42)", "invalid type: integer `42`, expected a release manifest object"},
        {R"(null)", "invalid type: null, expected a release manifest object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Even 42 and null are valid JSON, so each body here must pass the parser and be turned
        // down by read_manifest.
        auto value = parse_json_body(c.body);
        ASSERT_TRUE(value.has_value()) << value.error().text;
        auto m = read_manifest(*value);
        ASSERT_FALSE(m.has_value());
        // A lone star asks for some message without fixing its words, which the two bad URLs use.
        if (c.message == "*")
            EXPECT_FALSE(m.error().text.empty());
        else
            EXPECT_EQ(m.error().text, c.message);
    }
}

// Depth 2 gives "[[]]", or "[[" when closed is false, which makes a text that is incomplete as
// well as nested.
std::string nested_arrays(std::size_t depth, bool closed = true) {
    return std::string(depth, '[') + (closed ? std::string(depth, ']') : "");
}

TEST(ManifestJson, NotJsonIsTheReadersError) {
    // The last body is a quoted 0xFF byte, which is never valid UTF-8. The empty body counts as an
    // error too, rather than as null.
    for (const std::string body : {"<html>nope</html>", "", "{\"version\": ", "{} trailing", "\"\xff\""}) {
        SCOPED_TRACE(body);
        auto value = parse_json_body(body);
        ASSERT_FALSE(value.has_value());
        // Just the library's error tag is required, since positions and wording differ between the
        // bodies.
        EXPECT_NE(value.error().text.find("parse_error"), std::string::npos) << value.error().text;
    }
}

// The limit is inclusive: kMaxJsonDepth arrays pass and one more fails.
TEST(ManifestJson, NestingIsBounded) {
    EXPECT_TRUE(parse_json_body(nested_arrays(kMaxJsonDepth)).has_value());
    const std::string too_deep = "JSON nesting is deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    // The unclosed body must give the depth message, not a syntax error, so the depth has to be
    // noticed before the end of the text. In the last one the object counts as a level, which
    // makes kMaxJsonDepth + 1.
    for (const std::string& body :
         {nested_arrays(kMaxJsonDepth + 1), nested_arrays(100000), nested_arrays(100000, false),
          R"({"a":)" + nested_arrays(kMaxJsonDepth) + "}"}) {
        auto value = parse_json_body(body);
        ASSERT_FALSE(value.has_value()) << body.size();
        EXPECT_EQ(value.error().text, too_deep);
    }
}

TEST(ManifestJson, RenderingIsOneLine) {
    auto value = parse_json_body("{\n  \"version\": \"0.2.0\",\n  \"notes\": \"a\\nb\"\n}");
    ASSERT_TRUE(value.has_value());
    // The library keeps object members sorted by key, so notes comes before version. The line
    // break inside the string stays the two characters \n, so the result holds no real line break.
    EXPECT_EQ(describe_json(*value), R"({"notes":"a\nb","version":"0.2.0"})");
}

}  // namespace
}  // namespace velquinor::update
