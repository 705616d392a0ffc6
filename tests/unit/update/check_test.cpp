// The check's loop over the endpoints, against a scripted transport.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "update/updater.hpp"

namespace velquinor::update {
namespace {

using json = nlohmann::json;
using platform::Level;
using testing::LogCapture;
using testing::Record;

constexpr std::string_view kFacilityLog = platform::target::updater;

// Answers the i-th request with the i-th scripted result and remembers the requests.
struct ScriptedTransport {
    std::vector<Result<HttpResponse>> script;
    std::vector<HttpRequest> requests;

    // The returned function keeps a pointer to this object, so the object must stay alive and in
    // place until check has returned.
    Transport transport() {
        return [this](const HttpRequest& request) -> Result<HttpResponse> {
            // Recorded before the script is consulted, so a surplus request is still counted and
            // the first request, at size 1, maps to script[0].
            requests.push_back(request);
            // A request past the end of the script gets an error instead of an out-of-range read,
            // and the test's request count then shows it.
            if (requests.size() > script.size()) return fail("unexpected request");
            return script[requests.size() - 1];
        };
    }
};

HttpResponse answer(long status, std::string body = "") { return HttpResponse{status, std::move(body)}; }

// Builds a per-platform manifest with one entry under key. In a nlohmann initializer a list of
// pairs that start with strings becomes an object, which is why the braces are doubled. Another
// key, such as windows-x86_64, gives a manifest without an entry for the test machine.
std::string platforms_manifest(std::string_view version, std::string_view key = "linux-x86_64") {
    return json{{"version", version},
                {"notes", "Yeni sürüm"},
                {"pub_date", "2025-01-05T10:00:00Z"},
                {"platforms", {{key, {{"url", "https://dl.example/v.tar.gz"}, {"signature", "sig"}}}}}}
        .dump();
}

const std::string kA = "https://a.example/u?v={{current_version}}&t={{target}}&a={{arch}}";
const std::string kB = "https://b.example/u?v={{current_version}}";
// What kA becomes with make_updater's defaults: version 0.1.0, target linux and arch x86_64.
const std::string kUrlA = "https://a.example/u?v=0.1.0&t=linux&a=x86_64";
const std::string kUrlB = "https://b.example/u?v=0.1.0";

// EXPECT is used because gtest's fatal ASSERT needs a function that returns void. The error() in
// each message is evaluated only when the expectation fails.
Updater make_updater(std::vector<std::string> endpoints, std::string_view current = "0.1.0") {
    auto config = read_updater_config({{"endpoints", endpoints}, {"pubkey", "k"}});
    EXPECT_TRUE(config.has_value()) << config.error().text;
    auto u = build_updater(*config, current, "Velquinor", BuildFacts{"linux", "x86_64", std::nullopt},
                           std::filesystem::path("/opt/velquinor/velquinor"));
    EXPECT_TRUE(u.has_value()) << u.error().text;
    return *u;
}

// Folds the three outcomes into one string so that a table can compare them. The error is tested
// first because the optional may be read only on success; a manifest version of v0.2.0 comes out
// as "update 0.2.0".
std::string outcome_text(const Result<std::optional<UpdateRecord>>& outcome) {
    if (!outcome) return "error: " + outcome.error().text;
    if (!*outcome) return "no update";
    return "update " + to_string((*outcome)->version);
}

// Expected facility records; a message ending in "*" matches by its start.
struct Line {
    Level level;
    std::string message;
};

// Compares the updater's records with the expected ones in order and in number, so an extra line
// fails as surely as a missing one. A failed ASSERT leaves just this helper; the calling test goes
// on.
void expect_lines(const std::vector<Record>& records, const std::vector<Line>& expected) {
    std::vector<Record> facility;
    for (const auto& r : records)
        if (r.target == kFacilityLog) facility.push_back(r);
    // Fatal because the loop below indexes facility up to the length of expected. The lambda runs
    // only on failure and lists the messages found.
    ASSERT_EQ(facility.size(), expected.size()) << [&] {
        std::string all;
        for (const auto& r : facility) all += "\n  " + r.message;
        return all;
    }();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].message);
        EXPECT_EQ(facility[i].level, expected[i].level);
        const std::string& want = expected[i].message;
        // The star is cut off before comparing: "update response: {*" accepts a message that
        // begins with "update response: {".
        if (want.ends_with('*'))
            EXPECT_TRUE(facility[i].message.starts_with(want.substr(0, want.size() - 1)))
                << facility[i].message;
        else
            EXPECT_EQ(facility[i].message, want);
    }
}

// Built from kUrlA, which must stay defined above: globals in one source file are initialized in
// order of definition.
const Line kCheckingA{Level::Debug, "checking for updates " + kUrlA};
const Line kCheckingB{Level::Debug, "checking for updates " + kUrlB};
const Line kResponse{Level::Debug, "update response: {*"};
const Line kParsed{Level::Debug, "parsed release response Manifest { version: *"};
// Expected after kParsed for a per-platform manifest, even when the lookup then fails. The flat
// form has no key to search and logs no such line.
const Line kSearchShort{Level::Debug, "Searching for updater target 'linux-x86_64' in release data"};
const Line kNotSuccessful{Level::Error, "update endpoint did not respond with a successful status code"};
const std::string kNoManifest = "error: Could not fetch a valid release JSON from the remote";

struct CheckCase {
    std::string name;
    std::vector<std::string> endpoints;
    // May be shorter than endpoints: two endpoints with one scripted answer state that the first
    // answer ends the check.
    std::vector<Result<HttpResponse>> script;
    std::string outcome;
    std::size_t requests;  // how many endpoints were asked
    std::vector<Line> lines;
    std::string current = "0.1.0";
};

TEST(Check, OutcomesAndLogLines) {
    // The table fixes which results end the loop. A 204, an unreadable body, text that is not JSON
    // and too deep nesting stop it at once, while a transport failure, a status such as 404 and a
    // manifest without a version move on to the next endpoint. When the endpoints run out, a
    // remembered "boom" wins over the general message, whether the 404 came before or after it.
    // Against 0.1.0, 0.1.0-beta.1 is older and 0.1.0+5 is newer. A plus sign is sent as %2B
    // because a query may read a bare one as a space.
    const std::vector<CheckCase> cases = {
        {"204 is no update at once",
         {kA, kB},
         {answer(204)},
         "no update",
         1,
         {kCheckingA, {Level::Debug, "update endpoint returned 204 No Content"}}},
        {"404", {kA}, {answer(404, "not found")}, kNoManifest, 1, {kCheckingA, kNotSuccessful}},
        {"500", {kA}, {answer(500)}, kNoManifest, 1, {kCheckingA, kNotSuccessful}},
        {"not JSON ends the check without a deserialize line",
         {kA, kB},
         {answer(200, "<html>hello</html>")},
         "error: [json.exception.parse_error.101]*",
         1,
         {kCheckingA}},
        {"JSON without a version",
         {kA},
         {answer(200, R"({"notes": "x"})")},
         "error: missing field `version`",
         1,
         {kCheckingA,
          {Level::Debug, R"(update response: {"notes":"x"})"},
          {Level::Error, "failed to deserialize update response: missing field `version`"}}},
        {"a newer version",
         {kA, kB},
         {answer(200, platforms_manifest("v0.2.0"))},
         "update 0.2.0",
         1,
         {kCheckingA, kResponse, kParsed, kSearchShort}},
        {"any 2xx carries a manifest",
         {kA},
         {answer(203, platforms_manifest("0.2.0"))},
         "update 0.2.0",
         1,
         {kCheckingA, kResponse, kParsed, kSearchShort}},
        {"the same version",
         {kA},
         {answer(200, platforms_manifest("0.1.0"))},
         "no update",
         1,
         {kCheckingA, kResponse, kParsed, kSearchShort}},
        {"a pre-release of the current version",
         {kA},
         {answer(200, platforms_manifest("0.1.0-beta.1"))},
         "no update",
         1,
         {kCheckingA, kResponse, kParsed, kSearchShort}},
        {"the next patch",
         {kA},
         {answer(200, platforms_manifest("0.1.1"))},
         "update 0.1.1",
         1,
         {kCheckingA, kResponse, kParsed, kSearchShort}},
        {"build metadata is only a tie-break",
         {kA},
         {answer(200, platforms_manifest("0.1.0+5"))},
         "update 0.1.0+5",
         1,
         {kCheckingA, kResponse, kParsed, kSearchShort}},
        {"no entry for this machine fails even for an older version",
         {kA},
         {answer(200, platforms_manifest("0.0.9", "windows-x86_64"))},
         "error: None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` "
         "object",
         1,
         {kCheckingA, kResponse, kParsed, kSearchShort}},
        {"flat form searches no key",
         {kA},
         {answer(200, R"({"version": "0.2.0", "url": "https://dl.example/f", "signature": "s"})")},
         "update 0.2.0",
         1,
         {kCheckingA, kResponse, kParsed}},
        {"transport failure",
         {kA},
         {fail("Could not resolve hostname")},
         "error: Could not resolve hostname",
         1,
         {kCheckingA, {Level::Error, "failed to check for updates: Could not resolve hostname"}}},
        {"transport failure, then a manifest",
         {kA, kB},
         {fail("boom"), answer(200, platforms_manifest("0.2.0"))},
         "update 0.2.0",
         2,
         {kCheckingA,
          {Level::Error, "failed to check for updates: boom"},
          kCheckingB,
          kResponse,
          kParsed,
          kSearchShort}},
        {"transport failure, then 404: the failure is remembered",
         {kA, kB},
         {fail("boom"), answer(404)},
         "error: boom",
         2,
         {kCheckingA, {Level::Error, "failed to check for updates: boom"}, kCheckingB, kNotSuccessful}},
        {"404, then transport failure",
         {kA, kB},
         {answer(404), fail("boom")},
         "error: boom",
         2,
         {kCheckingA, kNotSuccessful, kCheckingB, {Level::Error, "failed to check for updates: boom"}}},
        {"404, then 204",
         {kA, kB},
         {answer(404), answer(204)},
         "no update",
         2,
         {kCheckingA, kNotSuccessful, kCheckingB, {Level::Debug, "update endpoint returned 204 No Content"}}},
        {"a bad manifest, then a good one",
         {kA, kB},
         {answer(200, "{}"), answer(200, platforms_manifest("0.2.0"))},
         "update 0.2.0",
         2,
         {kCheckingA,
          kResponse,
          {Level::Error, "failed to deserialize update response: missing field `version`"},
          kCheckingB,
          kResponse,
          kParsed,
          kSearchShort}},
        {"a body that cannot be read ends the check",
         {kA, kB},
         {HttpResponse{200, fail("the response body is larger than 4194304 bytes")}},
         "error: the response body is larger than 4194304 bytes",
         1,
         {kCheckingA}},
        {"a deep document ends the check",
         {kA, kB},
         {answer(200, std::string(100000, '['))},
         "error: JSON nesting is deeper than 64 levels",
         1,
         {kCheckingA}},
        {"a build-metadata version is sent encoded",
         {kA},
         {answer(204)},
         "no update",
         1,
         {{Level::Debug, "checking for updates https://a.example/u?v=1.0.0%2B7&t=linux&a=x86_64"},
          {Level::Debug, "update endpoint returned 204 No Content"}},
         "1.0.0+7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTransport t{c.script, {}};
        const Updater u = make_updater(c.endpoints, c.current);
        // Opened after the updater is built and right before the check, since expect_lines
        // compares the complete list of updater records.
        LogCapture log;
        auto outcome = check(u, t.transport());
        const std::string text = outcome_text(outcome);
        if (c.outcome.ends_with('*'))
            EXPECT_TRUE(text.starts_with(c.outcome.substr(0, c.outcome.size() - 1))) << text;
        else
            EXPECT_EQ(text, c.outcome);
        EXPECT_EQ(t.requests.size(), c.requests);
        expect_lines(log.records(), c.lines);
    }
}

// Follows one manifest through the check into the record, field by field. The leading v is dropped
// from the version, while the build metadata b.1 survives.
TEST(Check, UpdateRecordCarriesTheManifest) {
    ScriptedTransport t{{answer(200, platforms_manifest("v0.2.0+b.1"))}, {}};
    auto outcome = check(make_updater({kA}), t.transport());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    ASSERT_TRUE(outcome->has_value());
    const UpdateRecord& r = **outcome;
    EXPECT_EQ(to_string(r.version), "0.2.0+b.1");
    EXPECT_EQ(to_string(r.current_version), "0.1.0");
    EXPECT_EQ(r.notes, "Yeni sürüm");
    ASSERT_TRUE(r.pub_date);
    EXPECT_EQ(to_string(*r.pub_date), "2025-01-05T10:00:00Z");
    // The record keeps the bare target, although the manifest entry was found under linux-x86_64.
    EXPECT_EQ(r.target, "linux");
    EXPECT_EQ(r.download_url, "https://dl.example/v.tar.gz");
    EXPECT_EQ(r.signature, "sig");
    // Compared as parsed JSON, so member order and spacing are irrelevant; raw still holds the
    // version with its v.
    EXPECT_EQ(r.raw, json::parse(platforms_manifest("v0.2.0+b.1")));
}

// A URL that is broken after substitution stops the loop with its own error, even though an
// earlier transport failure was remembered.
TEST(Check, AnEndpointThatIsNotAUrlAfterSubstitutionEndsTheCheck) {
    Updater u = make_updater({kB, "https://{{target}}.c.example/u"});
    // The space ends up in the host, "bad host.c.example", which cannot be parsed as a URL. It is
    // set after the build, so the template itself has already been accepted.
    u.target_override = "bad host";
    // The 204 would turn the outcome into no update if the second endpoint were asked.
    ScriptedTransport t{{fail("boom"), answer(204)}, {}};
    LogCapture log;
    auto outcome = check(u, t.transport());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_NE(outcome.error().text, "boom");
    EXPECT_FALSE(outcome.error().text.empty());
    EXPECT_EQ(t.requests.size(), 1u);
    // The second endpoint leaves no "checking for updates" line, since the check ends before that
    // line is logged.
    expect_lines(log.records(), {{Level::Debug, "checking for updates " + kUrlB},
                                 {Level::Error, "failed to check for updates: boom"}});
}

// Each case sets client fields on a built updater and inspects the single request that results.
// Accept is added at the end unless the updater already has one, and a lower-case accept counts as
// one.
TEST(Check, RequestHeadersAndClientSettings) {
    struct Case {
        std::string name;
        Headers extra;
        std::optional<std::string> proxy;
        bool no_proxy;
        Headers expected_headers;
        std::vector<Line> lines;
    };
    const std::vector<Case> cases = {
        {"Accept added", {}, std::nullopt, false, {{"Accept", "application/json"}}, {kCheckingA}},
        {"an Accept of the instance stays alone",
         {{"accept", "text/plain"}, {"X-Other", "1"}},
         std::nullopt,
         false,
         {{"accept", "text/plain"}, {"X-Other", "1"}},
         {kCheckingA}},
        {"other headers keep Accept",
         {{"X-Other", "1"}},
         std::nullopt,
         false,
         {{"X-Other", "1"}, {"Accept", "application/json"}},
         {kCheckingA}},
        {"a proxy",
         {},
         "http://proxy.example:3128",
         false,
         {{"Accept", "application/json"}},
         {kCheckingA, {Level::Debug, "using proxy http://proxy.example:3128"}}},
        {"no proxy wins over a proxy",
         {},
         "http://proxy.example:3128",
         true,
         {{"Accept", "application/json"}},
         {kCheckingA, {Level::Debug, "disabling proxy"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Updater u = make_updater({kA});
        u.headers = c.extra;
        u.proxy = c.proxy;
        u.no_proxy = c.no_proxy;
        ScriptedTransport t{{answer(500)}, {}};
        LogCapture log;
        (void)check(u, t.transport());
        ASSERT_EQ(t.requests.size(), 1u);
        const HttpRequest& r = t.requests[0];
        EXPECT_EQ(r.url, kUrlA);
        EXPECT_EQ(r.headers, c.expected_headers);
        EXPECT_EQ(r.user_agent, kUserAgent);
        EXPECT_FALSE(r.timeout);
        EXPECT_EQ(r.no_proxy, c.no_proxy);
        // With no_proxy set the proxy must be absent from the request, not just overruled: the
        // last case sets both and expects nullopt.
        EXPECT_EQ(r.proxy, c.no_proxy ? std::nullopt : c.proxy);
        auto lines = c.lines;
        lines.push_back(kNotSuccessful);
        expect_lines(log.records(), lines);
    }
}

}  // namespace
}  // namespace velquinor::update
