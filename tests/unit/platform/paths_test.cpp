#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace velquinor::platform {
namespace {

namespace fs = std::filesystem;

class PathsTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("velquinor-paths-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(PathsTest, XdgVariablesWinOverHome) {
    setenv("HOME", "/home/player", 1);
    setenv("XDG_DATA_HOME", "/data", 1);
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(user_data_dir().value(), "/data");
    EXPECT_EQ(user_cache_dir().value(), "/home/player/.cache");
    setenv("XDG_DATA_HOME", "relative/path", 1);  // ignored: not absolute
    EXPECT_EQ(user_data_dir().value(), "/home/player/.local/share");
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_FALSE(user_data_dir().has_value());
}

TEST_F(PathsTest, CreatesMissingParentsPrivately) {
    const fs::path dir = root_ / "a" / "b" / "c";
    ASSERT_TRUE(create_private_dirs(dir.string()).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700);
    EXPECT_TRUE(create_private_dirs(dir.string()).has_value()) << "an existing folder is fine";
}

TEST_F(PathsTest, AFileWhereAFolderMustBeIsAnError) {
    std::ofstream(root_ / "blocker") << "x";
    auto made = create_private_dirs((root_ / "blocker" / "sub").string());
    ASSERT_FALSE(made.has_value());
    EXPECT_NE(made.error().text.find("blocker"), std::string::npos) << made.error().text;
    EXPECT_FALSE(create_private_dirs((root_ / "blocker").string()).has_value());
}

}  // namespace
}  // namespace velquinor::platform
