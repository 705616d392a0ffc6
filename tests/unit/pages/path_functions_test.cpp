// The page path functions give the answers of Node's path.posix
// (path_cases.json, written by path_cases.mjs).
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pages/path_functions.hpp"

namespace velquinor::platform::path {
namespace {

TEST(PathFunctions, AnswerAsNodesPosixPath) {
    std::ifstream in(VELQUINOR_SOURCE_DIR "/tests/unit/pages/path_cases.json");
    const auto data = nlohmann::json::parse(in);
    int checked = 0;
    for (const auto& c : data.at("cases")) {
        const std::string fn = c.at("fn");
        const auto args = c.at("args").get<std::vector<std::string>>();
        const std::string shown = fn + c.at("args").dump();
        // What the port answers for this case, as JSON like the case's "out".
        nlohmann::json got;
        if (fn == "normalize") got = normalize(args.at(0));
        if (fn == "dirname") got = dirname(args.at(0));
        if (fn == "extname") got = extname(args.at(0));
        if (fn == "is_absolute") got = is_absolute(args.at(0));
        if (fn == "basename") got = basename(args.at(0), args.at(1));
        if (fn == "join") got = join(args);
        if (fn == "resolve") got = resolve(args, c.at("cwd").get<std::string>());
        EXPECT_EQ(got, c.at("out")) << shown;
        ++checked;
    }
    EXPECT_GT(checked, 400);
}

}  // namespace
}  // namespace velquinor::platform::path
