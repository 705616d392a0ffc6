// The environment the shell hands to the programs it starts itself.
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velquinor::platform {
namespace {

// Runs environment_without on a null-terminated array built from `entries` and returns what is
// left as strings. `entries` is taken by value because the array needs writable characters; the
// result is copied into new strings before `entries` goes away.
std::vector<std::string> kept(std::vector<std::string> entries, const std::vector<std::string>& names) {
    std::vector<char*> environment;
    for (std::string& e : entries) environment.push_back(e.data());
    environment.push_back(nullptr);
    const std::vector<char*> result = environment_without(environment.data(), names);
    EXPECT_EQ(result.back(), nullptr) << "ended by a null pointer";
    // The closing null pointer is cut off, as a std::string cannot be built from it.
    return {result.begin(), result.end() - 1};
}

// Names are compared whole, up to the "=": GDK_GL_X and XGDK_GL contain GDK_GL and still stay. The
// remaining entries keep their order.
TEST(ChildEnvironment, LeavesOutExactlyTheNamedVariables) {
    const std::vector<std::string> names = {"GDK_GL", "WEBKIT_DISABLE_COMPOSITING_MODE"};
    EXPECT_EQ(kept({"HOME=/home/a", "GDK_GL=disable", "GDK_GL_X=1", "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                    "XGDK_GL=2", "PATH=/usr/bin"},
                   names),
              (std::vector<std::string>{"HOME=/home/a", "GDK_GL_X=1", "XGDK_GL=2", "PATH=/usr/bin"}));
}

TEST(ChildEnvironment, OddEntriesAndEmptyListsPassThrough) {
    // An entry without "=" names the whole entry; a value may hold "=".
    EXPECT_EQ(kept({"GDK_GL", "A=b=c", "=x"}, {"GDK_GL"}), (std::vector<std::string>{"A=b=c", "=x"}));
    EXPECT_EQ(kept({"A=1"}, {}), (std::vector<std::string>{"A=1"}));
    EXPECT_EQ(kept({}, {"A"}), (std::vector<std::string>{}));
    // A null environment counts as an empty one, and the result still has its terminator.
    EXPECT_EQ(environment_without(nullptr, {"A"}), (std::vector<char*>{nullptr}));
}

TEST(ChildEnvironment, AVariableTheUserSetIsNotTakenOver) {
    ::setenv("VELQUINOR_TEST_OWN_A", "user", 1);
    // A already holds "user", so it is neither changed nor recorded; B is absent, so it is set and
    // recorded as the shell's own.
    set_own_environment_variable("VELQUINOR_TEST_OWN_A", "shell");
    set_own_environment_variable("VELQUINOR_TEST_OWN_B", "shell");
    EXPECT_STREQ(std::getenv("VELQUINOR_TEST_OWN_A"), "user");
    EXPECT_STREQ(std::getenv("VELQUINOR_TEST_OWN_B"), "shell");
    EXPECT_EQ(own_environment_variables(), (std::vector<std::string>{"VELQUINOR_TEST_OWN_B"}));
    ::unsetenv("VELQUINOR_TEST_OWN_A");
    ::unsetenv("VELQUINOR_TEST_OWN_B");
}

}  // namespace
}  // namespace velquinor::platform
