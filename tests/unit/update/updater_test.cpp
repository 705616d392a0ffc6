/*
 * Follows the updater from its settings block to the chosen download, one stage at a time.
 * read_updater_config checks the JSON block, build_updater joins the result with a version, build
 * facts and program path, endpoint_url fills in a template, and choose_download picks an entry
 * from a manifest. The helpers config_for and manifest_with go through the real readers, so later
 * stages get their input in the form those readers produce. Expected messages are mostly compared
 * in full, so a change of wording shows up here.
 */
#include "update/updater.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace velquinor::update {
namespace {

using json = nlohmann::json;
using testing::LogCapture;

// The search lines are logged under this target, not under the shell's own.
constexpr std::string_view kFacilityLog = platform::target::updater;
// This template comes through the URL parser unchanged, because its placeholders are all in the
// query, where braces are not encoded.
constexpr const char* kTemplate =
    "https://app.velquinor.test/api/app/"
    "velquinor-update?current_version={{current_version}}&target={{target}}"
    "&arch={{arch}}";

// --- the settings block ---

struct ConfigCase {
    std::string name;
    json block;
    std::vector<std::string> endpoints;  // when accepted
    // Empty means the block must be accepted, so a row sets either this or leaves it empty and
    // fills in endpoints.
    std::string error;                   // when rejected; "*" for any message
};

TEST(UpdaterConfig, ReadsAndChecksTheBlock) {
    const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
    // The URL parser lower-cases the scheme and host, drops 443 as the default port of https, and
    // encodes braces in the path but not in the query. Missing or null endpoints are accepted as
    // an empty list, and it is build_updater that refuses that later. A null block counts as one
    // without members, hence the missing pubkey, while an array is a type error. One insecure
    // endpoint rejects the whole list.
    const std::vector<ConfigCase> cases = {
        {"the shell's own", {{"endpoints", {kTemplate}}, {"pubkey", "k"}}, {kTemplate}, ""},
        {"written back by the URL parser",
         {{"endpoints", {"HTTPS://Updates.Example:443/{{target}}/x?v={{current_version}}"}}, {"pubkey", "k"}},
         {"https://updates.example/%7B%7Btarget%7D%7D/x?v={{current_version}}"},
         ""},
        {"no endpoints member", {{"pubkey", "k"}}, {}, ""},
        {"null endpoints", {{"endpoints", nullptr}, {"pubkey", "k"}}, {}, ""},
        {"http", {{"endpoints", {"http://app.velquinor.test/u"}}, {"pubkey", "k"}}, {}, insecure},
        {"upper-case http", {{"endpoints", {"HTTP://app.velquinor.test/u"}}, {"pubkey", "k"}}, {}, insecure},
        {"ftp", {{"endpoints", {"ftp://app.velquinor.test/u"}}, {"pubkey", "k"}}, {}, insecure},
        {"file", {{"endpoints", {"file:///etc/passwd"}}, {"pubkey", "k"}}, {}, insecure},
        {"an insecure second endpoint",
         {{"endpoints", {"https://a.example/u", "http://b.example/u"}}, {"pubkey", "k"}},
         {},
         insecure},
        {"not a URL", {{"endpoints", {"app.velquinor.test/u"}}, {"pubkey", "k"}}, {}, "*"},
        {"endpoints not a list",
         {{"endpoints", "https://a.example/"}, {"pubkey", "k"}},
         {},
         "invalid type: string, expected a list of URLs"},
        {"endpoint not a string",
         {{"endpoints", {5}}, {"pubkey", "k"}},
         {},
         "invalid type: integer, expected a URL string"},
        {"no pubkey", {{"endpoints", {kTemplate}}}, {}, "missing field `pubkey`"},
        {"no block at all", nullptr, {}, "missing field `pubkey`"},
        {"pubkey not text", {{"pubkey", 1}}, {}, "invalid type: integer, expected a string"},
        {"block not a map", json::array(), {}, "invalid type: sequence, expected the updater settings map"},
        {"allowDowngrades not a boolean",
         {{"pubkey", "k"}, {"allowDowngrades", "yes"}},
         {},
         "invalid type: string, expected a boolean"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = read_updater_config(c.block);
        if (c.error.empty()) {
            ASSERT_TRUE(config.has_value()) << config.error().text;
            EXPECT_EQ(config->endpoints, c.endpoints);
        } else {
            ASSERT_FALSE(config.has_value());
            // The message here comes from the URL parser, so the test requires some text without
            // fixing its wording.
            if (c.error == "*")
                EXPECT_FALSE(config.error().text.empty());
            else
                EXPECT_EQ(config.error().text, c.error);
        }
    }
}

TEST(UpdaterConfig, NotAUrlIsTheParsersMessageNotTheInsecureOne) {
    // Text that does not parse as a URL has no scheme to judge, so blaming an insecure protocol
    // would mislead whoever reads the message.
    auto config = read_updater_config({{"endpoints", {"::nope"}}, {"pubkey", "k"}});
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().text.find("secure protocol"), std::string::npos);
}

// Goes through read_updater_config so that the endpoints have the form the URL parser gives them.
// If the block is refused, a failure is recorded and the caller gets a default config, which has
// no endpoints.
UpdaterConfig config_for(std::vector<std::string> templates, bool allow_downgrades = false) {
    json block = {{"endpoints", templates}, {"pubkey", "k"}, {"allowDowngrades", allow_downgrades}};
    auto config = read_updater_config(block);
    EXPECT_TRUE(config.has_value()) << config.error().text;
    return config.value_or(UpdaterConfig{});
}

// Has no installer kind; tests that need one pass their own facts.
const BuildFacts kFacts{"linux", "x86_64", std::nullopt};

// --- building an instance ---

TEST(BuildUpdater, TakesSettingsVersionAndFacts) {
    auto u =
        build_updater(config_for({kTemplate}), "0.1.0", "Velquinor", {"linux", "x86_64", InstallerKind::Deb},
                      std::filesystem::path("/opt/velquinor/velquinor"));
    ASSERT_TRUE(u.has_value()) << u.error().text;
    EXPECT_EQ(u->endpoints, std::vector<std::string>{kTemplate});
    EXPECT_EQ(to_string(u->current_version), "0.1.0");
    EXPECT_EQ(u->target, "linux");
    EXPECT_EQ(u->arch, "x86_64");
    EXPECT_EQ(u->installer, InstallerKind::Deb);
    // The folder of the program file: /opt/velquinor/velquinor gives /opt/velquinor.
    EXPECT_EQ(u->extract_path, "/opt/velquinor");
    // Left unset unless the settings allow downgrades, which the test
    // AllowDowngradesWantsAnyOtherVersion covers.
    EXPECT_FALSE(u->comparator);
    EXPECT_FALSE(u->target_override);
    // The settings block used here carries none of these, so they start out empty.
    EXPECT_TRUE(u->headers.empty());
    EXPECT_FALSE(u->timeout);
    EXPECT_FALSE(u->proxy);
    EXPECT_FALSE(u->no_proxy);
}

TEST(BuildUpdater, Failures) {
    const std::filesystem::path exe = "/opt/velquinor/velquinor";
    struct Case {
        std::string name;
        UpdaterConfig config;
        std::string version;
        // A Result, so that a row can pass in a failed path lookup as well as a path.
        Result<std::filesystem::path> program;
        std::string error;
    };
    // The second row has two faults and fixes their order: the missing endpoints are reported
    // before the unreadable program path. A bare file name such as velquinor has an empty parent
    // path, so there is no folder to extract into.
    const std::vector<Case> cases = {
        {"no endpoints", UpdaterConfig{}, "0.1.0", exe, "Updater does not have any endpoints set."},
        {"no endpoints comes first", UpdaterConfig{}, "0.1.0", fail("No such file or directory"),
         "Updater does not have any endpoints set."},
        {"program path unreadable", config_for({kTemplate}), "0.1.0", fail("No such file or directory"),
         "No such file or directory"},
        {"program without a folder", config_for({kTemplate}), "0.1.0", std::filesystem::path("velquinor"),
         "Failed to determine updater package extract path."},
        {"current version not semantic", config_for({kTemplate}), "0.1", exe,
         "unexpected end of input while parsing minor version number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The product name is the same throughout, since no row depends on it.
        auto u = build_updater(c.config, c.version, "Velquinor", kFacts, c.program);
        ASSERT_FALSE(u.has_value());
        EXPECT_EQ(u.error().text, c.error);
    }
}

TEST(BuildUpdater, RealProgramPathHasAFolder) {
    auto path = current_program_path();
    ASSERT_TRUE(path.has_value()) << path.error().text;
    // build_updater takes the folder from this path, and a relative bare name would have none.
    EXPECT_TRUE(path->is_absolute());
    EXPECT_FALSE(path->parent_path().empty());
}

TEST(BuildUpdater, AllowDowngradesWantsAnyOtherVersion) {
    auto u = build_updater(config_for({kTemplate}, true), "0.2.0", "Velquinor", kFacts,
                           std::filesystem::path("/opt/v/v"));
    ASSERT_TRUE(u.has_value());
    // Must hold before the lambda below calls the comparator, since calling an empty std::function
    // throws.
    ASSERT_TRUE(u->comparator);
    const auto wanted = [&](std::string_view announced) {
        // Only the version is filled in, which is enough for this comparator. It gets the running
        // version first and the manifest second.
        Manifest m;
        m.version = parse_version(announced).value();
        return u->comparator(u->current_version, m);
    };
    EXPECT_TRUE(wanted("0.1.0"));
    EXPECT_TRUE(wanted("0.3.0"));
    // Build metadata counts in comparisons, so 0.2.0+1 differs from the running 0.2.0 and is
    // wanted, while 0.2.0 itself is not. Older versions are wanted as well as newer ones.
    EXPECT_TRUE(wanted("0.2.0+1"));
    EXPECT_FALSE(wanted("0.2.0"));
}

// --- the request URL ---

struct UrlCase {
    std::string name;
    std::string endpoint;  // a template as written in the settings
    std::string version;
    // Passed as text, because endpoint_url takes the name of the kind and not the enum value.
    std::string_view installer;
    std::string expected;  // "" when the result is not a URL
};

TEST(EndpointUrl, SubstitutesTheVariables) {
    // A + in a query is commonly decoded as a space, so 1.0.0+7 has to be sent as 1.0.0%2B7.
    // Placeholders in the path arrive already encoded as %7B%7B...%7D%7D, so both spellings have
    // to be recognised. A name that is not known stays as it is: encoded in the path, plain in the
    // query.
    const std::vector<UrlCase> cases = {
        {"the shell's endpoint", kTemplate, "0.1.0", "unknown",
         "https://app.velquinor.test/api/app/"
         "velquinor-update?current_version=0.1.0&target=linux&arch=x86_64"},
        {"build metadata is percent-encoded", kTemplate, "1.0.0+7", "unknown",
         "https://app.velquinor.test/api/app/"
         "velquinor-update?current_version=1.0.0%2B7&target=linux&arch=x86_64"},
        {"pre-release stays", kTemplate, "1.0.0-rc.1", "unknown",
         "https://app.velquinor.test/api/app/"
         "velquinor-update?current_version=1.0.0-rc.1&target=linux&arch=x86_64"},
        {"variables in the path", "https://u.example/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}",
         "1.0.0+7", "deb", "https://u.example/linux/x86_64/1.0.0%2B7/deb"},
        {"every occurrence", "https://u.example/{{arch}}-{{arch}}?a={{arch}}&b={{arch}}", "0.1.0", "unknown",
         "https://u.example/x86_64-x86_64?a=x86_64&b=x86_64"},
        {"installer kind", "https://u.example/u?b={{bundle_type}}", "0.1.0", "unknown",
         "https://u.example/u?b=unknown"},
        {"variables in the host", "https://{{target}}.u.example/u", "0.1.0", "unknown",
         "https://linux.u.example/u"},
        {"no variables", "https://u.example/fixed", "0.1.0", "unknown", "https://u.example/fixed"},
        {"unknown variables stay", "https://u.example/{{other}}?x={{other}}", "0.1.0", "unknown",
         "https://u.example/%7B%7Bother%7D%7D?x={{other}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdaterConfig config = config_for({c.endpoint});
        // config_for returns a config without endpoints when it fails, so this has to stop the
        // test before endpoints[0] is read.
        ASSERT_EQ(config.endpoints.size(), 1u);
        auto url = endpoint_url(config.endpoints[0], parse_version(c.version).value(), "linux", "x86_64",
                                c.installer);
        ASSERT_TRUE(url.has_value()) << url.error().text;
        EXPECT_EQ(*url, c.expected);
    }
}

TEST(EndpointUrl, AResultThatIsNotAUrlFailsWithTheParsersMessage) {
    // The template itself is a valid URL; it is the space in "bad host" that makes the host
    // invalid after substitution. The result therefore has to be parsed again once the variables
    // are filled in.
    const UpdaterConfig config = config_for({"https://{{target}}.u.example/u"});
    auto url =
        endpoint_url(config.endpoints[0], parse_version("0.1.0").value(), "bad host", "x86_64", "unknown");
    ASSERT_FALSE(url.has_value());
    EXPECT_FALSE(url.error().text.empty());
}

// --- choosing the download ---

Updater updater_with(std::optional<InstallerKind> installer,
                     std::optional<std::string> override = std::nullopt) {
    // Endpoints, version and paths keep their defaults, since these updaters are used for nothing
    // but choose_download. With Deb the candidate keys are linux-x86_64-deb and then linux-x86_64.
    Updater u;
    u.target = "linux";
    u.arch = "x86_64";
    u.installer = installer;
    u.target_override = std::move(override);
    return u;
}

// Reads the JSON as a server's answer would be read. A refused manifest records a failure and
// gives a default Manifest, so the calling test goes on.
Manifest manifest_with(const json& value) {
    auto m = read_manifest(value);
    EXPECT_TRUE(m.has_value()) << m.error().text;
    return m.value_or(Manifest{});
}

// Each key gets a url and signature that contain it, so the chosen url tells which entry was
// picked. A repeated key overwrites its entry.
json platforms_json(std::vector<std::string> keys) {
    json platforms = json::object();
    for (const auto& k : keys) platforms[k] = {{"url", "https://dl.example/" + k}, {"signature", "sig-" + k}};
    return {{"version", "0.2.0"}, {"platforms", platforms}};
}

// Has to match the logged line to the character, quotes included, because the lines are compared
// as whole strings.
std::string search_line(std::string_view key) {
    return "Searching for updater target '" + std::string(key) + "' in release data";
}

struct ChooseCase {
    std::string name;
    Updater updater;
    json manifest;
    std::string chosen_url;  // "" when it fails
    std::string error;
    std::vector<std::string> lines;  // the facility's lines while choosing
};

TEST(ChooseDownload, PlatformKeysInOrder) {
    // The search stops at the first key present, so the expected lines also show how far it went:
    // one line when the long key matches, two when it falls back. Without an installer kind the
    // long key is not tried, not even as linux-x86_64-unknown, although the URL variable is then
    // written as unknown. The flat form and an override log nothing, and a missing override does
    // not fall back to linux-x86_64.
    const std::vector<ChooseCase> cases = {
        {"flat form, whatever the platform",
         updater_with(InstallerKind::Deb),
         {{"version", "0.2.0"}, {"url", "https://dl.example/flat"}, {"signature", "s"}},
         "https://dl.example/flat",
         "",
         {}},
        {"long key first when the installer kind is known",
         updater_with(InstallerKind::Deb),
         platforms_json({"linux-x86_64-deb", "linux-x86_64"}),
         "https://dl.example/linux-x86_64-deb",
         "",
         {search_line("linux-x86_64-deb")}},
        {"then the short key",
         updater_with(InstallerKind::Deb),
         platforms_json({"linux-x86_64"}),
         "https://dl.example/linux-x86_64",
         "",
         {search_line("linux-x86_64-deb"), search_line("linux-x86_64")}},
        {"only the short key when the installer kind is unknown",
         updater_with(std::nullopt),
         platforms_json({"linux-x86_64-deb", "linux-x86_64"}),
         "https://dl.example/linux-x86_64",
         "",
         {search_line("linux-x86_64")}},
        {"none of the candidates",
         updater_with(InstallerKind::Deb),
         platforms_json({"windows-x86_64", "linux-aarch64"}),
         "",
         "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in the "
         "response "
         "`platforms` object",
         {search_line("linux-x86_64-deb"), search_line("linux-x86_64")}},
        {"none, installer kind unknown",
         updater_with(std::nullopt),
         platforms_json({"linux-x86_64-unknown"}),
         "",
         "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object",
         {search_line("linux-x86_64")}},
        {"an override is looked up exactly",
         updater_with(InstallerKind::Deb, "custom"),
         platforms_json({"custom", "linux-x86_64"}),
         "https://dl.example/custom",
         "",
         {}},
        {"a missing override",
         updater_with(InstallerKind::Deb, "custom"),
         platforms_json({"linux-x86_64"}),
         "",
         "the platform `custom` was not found in the response `platforms` object",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the capture starts, so that anything logged while reading the manifest is
        // left out of the comparison.
        const Manifest m = manifest_with(c.manifest);
        LogCapture log;
        auto chosen = choose_download(c.updater, m);
        if (c.chosen_url.empty()) {
            ASSERT_FALSE(chosen.has_value());
            EXPECT_EQ(chosen.error().text, c.error);
        } else {
            ASSERT_TRUE(chosen.has_value()) << chosen.error().text;
            EXPECT_EQ(chosen->url, c.chosen_url);
        }
        // Compares the whole list, so a missing, extra or reordered search line fails.
        EXPECT_EQ(log.messages(kFacilityLog), c.lines);
        // Covers the records of all targets, so choosing a download may log nothing above Debug,
        // even when it fails.
        for (const auto& r : log.records()) EXPECT_EQ(r.level, platform::Level::Debug);
    }
}

}  // namespace
}  // namespace velquinor::update
