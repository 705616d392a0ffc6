// Parse cases read as data: the web-platform-tests file and our own hostile
// cases in the same shape. Each object is one case: "input", "base" (or null),
// then either "failure": true or the expected href and components.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using nlohmann::json;
using velquinor::url::Url;

struct DataCase {
    std::string file;
    std::size_t index;
    json data;
};

std::vector<DataCase> load(const std::string& path) {
    std::vector<DataCase> cases;
    std::ifstream in(path);
    if (!in) return cases;
    const json all = json::parse(in);
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].is_object()) cases.push_back({path, i, all[i]});
    return cases;
}

std::string describe(const DataCase& c) {
    return c.file.substr(c.file.rfind('/') + 1) + "[" + std::to_string(c.index) + "] " +
           c.data.dump(-1, ' ', true, json::error_handler_t::replace);
}

// Checks one case; returns the mismatches as text ("" when it passes).
std::string check(const json& data) {
    std::optional<Url> base;
    if (data.contains("base") && data["base"].is_string()) {
        base = velquinor::url::try_parse(data["base"].get<std::string>());
        if (!base) return "base does not parse";
    }
    const auto url = velquinor::url::parse(data["input"].get<std::string>(), base ? &*base : nullptr);
    const bool expect_failure = data.value("failure", false);
    if (expect_failure) return url ? "parsed to " + url->href() + ", expected failure" : "";
    if (!url) return "failed (" + url.error().text + "), expected " + data["href"].get<std::string>();

    std::string out;
    auto expect = [&](const char* key, const std::string& actual) {
        if (data.contains(key) && data[key].get<std::string>() != actual)
            out += std::string(key) + ": got \"" + actual + "\", expected \"" + data[key].get<std::string>() +
                   "\"; ";
    };
    expect("href", url->href());
    expect("protocol", url->protocol());
    expect("username", url->username());
    expect("password", url->password());
    expect("host", url->host_and_port());
    expect("hostname", url->hostname());
    expect("port", url->port());
    expect("pathname", url->pathname());
    expect("search", url->search());
    expect("hash", url->hash());
    expect("origin", url->origin());
    // The serialization must read back to the same URL.
    if (auto again = velquinor::url::try_parse(url->href()); !again || again->href() != url->href())
        out += "href does not read back to itself; ";
    return out;
}

// One test per file: ctest starts one process per test, and the data holds
// close to a thousand cases. Each mismatch is reported with its case.
void check_all(const std::vector<DataCase>& cases) {
    for (const auto& c : cases) {
        const std::string problems = check(c.data);
        EXPECT_EQ(problems, "") << describe(c);
    }
}

std::vector<DataCase> wpt_cases() { return load(VELQUINOR_SOURCE_DIR "/tests/data/wpt/urltestdata.json"); }
std::vector<DataCase> hostile_cases() {
    return load(VELQUINOR_SOURCE_DIR "/tests/unit/url/hostile_urls.json");
}

TEST(UrlData, ReferenceCasesParseAsExpected) {
    const auto cases = wpt_cases();
    ASSERT_GT(cases.size(), 800u) << "urltestdata.json not found or empty";
    check_all(cases);
}

TEST(UrlData, HostileCasesParseAsExpected) {
    const auto cases = hostile_cases();
    ASSERT_GT(cases.size(), 10u) << "hostile_urls.json not found or empty";
    check_all(cases);
}
}  // namespace
