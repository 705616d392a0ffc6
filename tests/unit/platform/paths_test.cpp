/*
 * Checks where the user's data and cache folders are looked up, how missing folders are created,
 * and which folders count as private, all against the real environment and file system. The
 * fixture gives each test an empty root under the temporary folder and removes it afterwards. The
 * private folder test is driven by a table: each row builds its own folder under a fresh root,
 * returns the path to check, and names a part of the refusal it expects.
 */
#include "platform/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

namespace velquinor::platform {
namespace {

namespace fs = std::filesystem;

class PathsTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart. Tests within one
        // process run one after another and can share the name.
        root_ = fs::temp_directory_path() / ("velquinor-paths-" + std::to_string(::getpid()));
        // An earlier process with the same id may have left its folder behind; the tests count on
        // starting empty.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

TEST_F(PathsTest, XdgVariablesWinOverHome) {
    // The last argument overwrites an existing value, so the result does not hang on the
    // environment the tests were started with.
    setenv("HOME", "/home/player", 1);
    setenv("XDG_DATA_HOME", "/data", 1);
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(user_data_dir().value(), "/data");
    EXPECT_EQ(user_cache_dir().value(), "/home/player/.cache");
    setenv("XDG_DATA_HOME", "relative/path", 1);  // ignored: not absolute
    EXPECT_EQ(user_data_dir().value(), "/home/player/.local/share");
    unsetenv("XDG_DATA_HOME");
    // With neither an absolute XDG_DATA_HOME nor a HOME there is nothing to build a path from, and
    // the answer is an error, not a guessed folder.
    unsetenv("HOME");
    EXPECT_FALSE(user_data_dir().has_value());
}

TEST_F(PathsTest, CreatesMissingParentsPrivately) {
    const fs::path dir = root_ / "a" / "b" / "c";
    ASSERT_TRUE(create_private_dirs(dir.string()).has_value());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask drops the file type bits that stat returns together with the permissions. What
    // remains must be exactly 0700: full access for the owner and none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700);
    EXPECT_TRUE(create_private_dirs(dir.string()).has_value()) << "an existing folder is fine";
}

TEST_F(PathsTest, AFileWhereAFolderMustBeIsAnError) {
    std::ofstream(root_ / "blocker") << "x";
    // The path leads through a file, so "sub" cannot be made; the error has to name the path that
    // is in the way.
    auto made = create_private_dirs((root_ / "blocker" / "sub").string());
    ASSERT_FALSE(made.has_value());
    EXPECT_NE(made.error().text.find("blocker"), std::string::npos) << made.error().text;
    // An existing path is accepted only if it is a folder; here the last component itself is the
    // file.
    EXPECT_FALSE(create_private_dirs((root_ / "blocker").string()).has_value());
}

// Each fixture folder is made under the test's root; `expected` is a part of
// the refusal, or empty when the folder passes.
struct PrivateFolderCase {
    const char* name;
    // Gets an empty root and returns the path to check, which need not be the folder it made: it
    // may be a link to it, carry a trailing slash, or name nothing that exists.
    std::function<std::string(const fs::path& root)> make;
    const char* expected;
    // Set for rows that change a folder's owner, which an ordinary user may not do. Such rows are
    // skipped without root.
    bool needs_root = false;
};

fs::path folder_with_mode(const fs::path& path, fs::perms mode) {
    fs::create_directory(path);
    // The mode is set in a second step because the umask takes bits away at creation: under umask
    // 077 a folder meant to be 0755 would come out as 0700, and the refusal under test would not
    // happen.
    fs::permissions(path, mode);
    return path;
}

TEST_F(PathsTest, APrivateFolderIsTheUsersOwnAndClosedToOthers) {
    using fs::perms;
    const PrivateFolderCase cases[] = {
        {"mode 0700", [](const fs::path& r) { return folder_with_mode(r / "d", perms::owner_all).string(); },
         ""},
        {"mode 0700 with a trailing slash",
         [](const fs::path& r) { return folder_with_mode(r / "d", perms::owner_all).string() + "/"; }, ""},
        {"mode 0750",
         [](const fs::path& r) {
             // 0700 for the owner plus 0040 and 0010 for the group makes 0750; others still have
             // no access, so the group bits alone must cause the refusal.
             return folder_with_mode(r / "d", perms::owner_all | perms::group_read | perms::group_exec)
                 .string();
         },
         "open to other users (mode 0750)"},
        {"mode 0755",
         [](const fs::path& r) {
             return folder_with_mode(r / "d", perms::owner_all | perms::group_read | perms::group_exec |
                                                  perms::others_read | perms::others_exec)
                 .string();
         },
         "open to other users (mode 0755)"},
        {"mode 1777 like /tmp",
         [](const fs::path& r) { return folder_with_mode(r / "d", perms::all | perms::sticky_bit).string(); },
         "open to other users (mode 1777)"},
        {"mode 0701",
         [](const fs::path& r) {
             // A single execute bit for others, which lets them pass through the folder without
             // listing it, is already enough for a refusal.
             return folder_with_mode(r / "d", perms::owner_all | perms::others_exec).string();
         },
         "open to other users (mode 0701)"},
        {"another user's, mode 0700",
         [](const fs::path& r) {
             const fs::path d = folder_with_mode(r / "d", perms::owner_all);
             // The mode stays 0700, so only the owner can be the reason for the refusal.
             if (::chown(d.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown: " << std::strerror(errno);
             return d.string();
         },
         "owned by uid 65534, not by this user", /*needs_root=*/true},
        {"a symbolic link to a private folder",
         [](const fs::path& r) {
             fs::create_directory_symlink(folder_with_mode(r / "d", perms::owner_all), r / "link");
             return (r / "link").string();
         },
         "a symbolic link"},
        {"a symbolic link with a trailing slash",
         [](const fs::path& r) {
             // A trailing slash makes the system follow the link, so even lstat would describe the
             // private folder behind it. The check has to see the link all the same.
             fs::create_directory_symlink(folder_with_mode(r / "d", perms::owner_all), r / "link");
             return (r / "link").string() + "/";
         },
         "a symbolic link"},
        {"a dangling symbolic link",
         [](const fs::path& r) {
             // The target is never created. The refusal must speak of the link and not of a
             // missing folder.
             fs::create_directory_symlink(r / "gone", r / "link");
             return (r / "link").string();
         },
         "a symbolic link"},
        {"a file",
         [](const fs::path& r) {
             std::ofstream(r / "f") << "x";
             // Mode 0600 keeps group and others out, so the refusal can only come from the type.
             fs::permissions(r / "f", perms::owner_read | perms::owner_write);
             return (r / "f").string();
         },
         "not a folder"},
        {"missing", [](const fs::path& r) { return (r / "missing").string(); }, "no such folder"},
        {"relative", [](const fs::path&) { return std::string("run/user/1000"); }, "not an absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only this row is passed over. GTEST_SKIP would leave the whole test and drop the rows
        // after it.
        if (c.needs_root && ::geteuid() != 0) {
            std::cout << "[ SKIPPED  ] case \"" << c.name << "\" needs root to give a folder away\n";
            continue;
        }
        const fs::path root = root_ / "case";
        // Rows reuse the names "d", "link" and "f", so what the previous row built has to go
        // first.
        fs::remove_all(root);
        fs::create_directory(root);
        const std::string path = c.make(root);
        auto checked = check_private_folder(path);
        if (*c.expected == '\0') {
            EXPECT_TRUE(checked.has_value()) << checked.error().text;
        } else {
            ASSERT_FALSE(checked.has_value());
            // rfind from position 0 tests for a prefix: the message must open with the path
            // exactly as it was passed in, including a trailing slash.
            EXPECT_EQ(checked.error().text.rfind(path + ": ", 0), 0u) << checked.error().text;
            EXPECT_NE(checked.error().text.find(c.expected), std::string::npos) << checked.error().text;
        }
    }
}

}  // namespace
}  // namespace velquinor::platform
