// The page path functions give the answers of Node's path.posix
// (path_cases.json, written by path_cases.mjs).
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/path_functions.hpp"

namespace velquinor::platform::path {
namespace {

TEST(PathFunctions, AnswerAsNodesPosixPath) {
    std::ifstream in(VELQUINOR_SOURCE_DIR "/tests/unit/platform/path_cases.json");
    // A missing or unreadable case file makes parse throw, so the test fails there instead of
    // running on with no cases.
    const auto data = nlohmann::json::parse(in);
    int checked = 0;
    for (const auto& c : data.at("cases")) {
        const std::string fn = c.at("fn");
        const auto args = c.at("args").get<std::vector<std::string>>();
        // Names the failing case by function and arguments, for instance join["a","b"], since
        // every expectation in the loop shares the same few source lines.
        const std::string shown = fn + c.at("args").dump();
        if (fn == "normalize") EXPECT_EQ(normalize(args.at(0)), c.at("out").get<std::string>()) << shown;
        if (fn == "dirname") EXPECT_EQ(dirname(args.at(0)), c.at("out").get<std::string>()) << shown;
        if (fn == "extname") EXPECT_EQ(extname(args.at(0)), c.at("out").get<std::string>()) << shown;
        if (fn == "is_absolute") EXPECT_EQ(is_absolute(args.at(0)), c.at("out").get<bool>()) << shown;
        if (fn == "basename")
            EXPECT_EQ(basename(args.at(0), args.at(1)), c.at("out").get<std::string>()) << shown;
        if (fn == "join") EXPECT_EQ(join(args), c.at("out").get<std::string>()) << shown;
        // The working directory comes from the case, so the answer does not depend on where the
        // test is started.
        if (fn == "resolve")
            EXPECT_EQ(resolve(args, c.at("cwd").get<std::string>()), c.at("out").get<std::string>()) << shown;
        ++checked;
    }
    // Without this bound, an empty or shortened case list would pass with little or nothing
    // compared; at least 401 cases must have been read.
    EXPECT_GT(checked, 400);
}

}  // namespace
}  // namespace velquinor::platform::path
