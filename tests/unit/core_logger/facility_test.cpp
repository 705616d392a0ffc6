/*
 * Runs LoggerFacility against real files in a temporary data home and checks where the log goes,
 * which modes it gets and when start refuses. Each test builds a facility on a fixed clock, starts
 * it, then looks at the disk and at the process-wide sink. A successful start installs that sink,
 * so platform log calls reach the file; a failed one must leave none installed. The environment
 * variables are shared by the whole process too, so the fixture saves them before a test changes
 * them.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/logger.hpp"

namespace velquinor::core {
namespace {

namespace fs = std::filesystem;

std::chrono::system_clock::time_point fixed_now() {
    return std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + std::chrono::hours{9};
}

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// comparison with the expected text.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits.
    // A failed stat leaves the struct zeroed, so a missing path gives 0, which matches none of the
    // expected modes.
    return st.st_mode & 07777;
}

// A fresh data home for each test; the environment and the process-wide sink
// are put back afterwards.
class LoggerFacilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X's in place, so it needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "velquinor-facility-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        // Both variables are recorded before the first setenv; otherwise TearDown would restore
        // the test's own value.
        save("XDG_DATA_HOME");
        save("HOME");
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }
    void TearDown() override {
        // The sink is detached before the folder that holds its file is deleted.
        platform::install_log_sink(nullptr);
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        fs::remove_all(root_);
    }

    // These paths repeat the identifier and product name that start() passes below, so the two
    // must change together.
    fs::path log_folder() const { return root_ / "data" / "com.tarnwick.velquinor" / "logs"; }
    fs::path log_path() const { return log_folder() / "Velquinor.log"; }

    Result<void> start(LoggerFacility& facility) {
        return facility.start("com.tarnwick.velquinor", "Velquinor");
    }

    fs::path root_;

private:
    void save(const char* name) {
        const char* value = std::getenv(name);
        // The text is copied because a later setenv may invalidate what getenv returned. An unset
        // variable is kept as nullopt, so TearDown can tell it from one that was set but empty.
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(LoggerFacilityTest, CreatesPrivateFoldersAndFileAndBecomesTheSink) {
    LoggerFacility facility(fixed_now, -1);
    EXPECT_EQ(facility.name(), "log");
    ASSERT_TRUE(start(facility));

    EXPECT_EQ(facility.file_path(), log_path().string());
    // SetUp creates only root_, so all the folders below it come from start and must be closed to
    // group and others.
    EXPECT_EQ(mode_of(root_ / "data"), 0700u);
    EXPECT_EQ(mode_of(log_folder().parent_path()), 0700u);
    EXPECT_EQ(mode_of(log_folder()), 0700u);
    EXPECT_EQ(mode_of(log_path()), 0600u);

    EXPECT_EQ(platform::max_log_level(), platform::Level::Trace);
    platform::log_info("güncelleme var: {}", "0.2.0");
    platform::log(platform::Level::Trace, "WebKit", "trace too");
    // Read while the facility is still alive, so both lines must reach the file without waiting
    // for it to be closed.
    EXPECT_EQ(slurp(log_path()),
              "[2025-03-14][09:00:00][velquinor_lib][INFO] güncelleme var: 0.2.0\n"
              "[2025-03-14][09:00:00][WebKit][TRACE] trace too\n");
}

TEST_F(LoggerFacilityTest, FallsBackToHomeWhenNoDataHomeIsSet) {
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    LoggerFacility facility(fixed_now, -1);
    // Not even the home folder exists yet, so start has to create the whole chain below root_.
    ASSERT_TRUE(start(facility));
    EXPECT_EQ(
        facility.file_path(),
        (root_ / "home" / ".local" / "share" / "com.tarnwick.velquinor" / "logs" / "Velquinor.log").string());
}

// A new run appends to the file of the last one, unless it has reached the limit.
TEST_F(LoggerFacilityTest, StartAppendsUnderTheLimitAndDeletesAtIt) {
    struct Case {
        std::size_t existing;
        bool kept;
    };
    // The limit is 40000 bytes: 39999 is kept, 40000 and 40001 are deleted. With 0 the size is 0
    // either way, so that case shows only that start accepts an empty file.
    for (const Case c : {Case{39999, true}, Case{40000, false}, Case{40001, false}, Case{0, true}}) {
        fs::create_directories(log_folder());
        std::ofstream(log_path(), std::ios::binary | std::ios::trunc) << std::string(c.existing, 'x');
        LoggerFacility facility(fixed_now, -1);
        ASSERT_TRUE(start(facility));
        EXPECT_EQ(fs::file_size(log_path()), c.kept ? c.existing : 0u) << c.existing;
        // Detaches the sink while this round's facility still exists; it is destroyed at the
        // closing brace.
        platform::install_log_sink(nullptr);
    }
}

TEST_F(LoggerFacilityTest, FailuresSayWhatFailed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& data, const fs::path& log)> arrange;
        const char* text_start;
    };
    const Case cases[] = {
        {"no_data_folder",
         [](const fs::path&, const fs::path&) {
             ::unsetenv("XDG_DATA_HOME");
             ::unsetenv("HOME");
         },
         "cannot find the user's data folder: "},
        {"file_where_a_folder_must_be",
         [](const fs::path& data, const fs::path&) { std::ofstream(data) << "not a folder"; },
         "cannot create the log folder: "},
        {"folder_where_the_file_must_be",
         [](const fs::path&, const fs::path& log) { fs::create_directories(log); },
         "cannot open the log file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before may have left a plain file here or unset the variable, so both are put
        // back. HOME may stay unset, since XDG_DATA_HOME is set again.
        fs::remove_all(root_ / "data");
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        c.arrange(root_ / "data", log_path());
        LoggerFacility facility(fixed_now, -1);
        const auto started = start(facility);
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().text.starts_with(c.text_start)) << started.error().text;
        EXPECT_FALSE(platform::log_sink_installed());
    }
}

// Another name at the log path, a symbolic link or a second hard link, is
// refused like a file that cannot be opened, and the file it leads to keeps
// its bytes and its mode.
TEST_F(LoggerFacilityTest, RefusesALinkInTheFilesPlace) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& target, const fs::path& log);
        const char* text_end;
    };
    const Case cases[] = {
        {"symbolic_link",
         [](const fs::path& target, const fs::path& log) { fs::create_symlink(target, log); },
         ": it is a symbolic link"},
        {"dangling_symbolic_link",
         [](const fs::path& target, const fs::path& log) {
             fs::create_symlink(target.string() + ".missing", log);
         },
         ": it is a symbolic link"},
        {"hard_link", [](const fs::path& target, const fs::path& log) { fs::create_hard_link(target, log); },
         ": it has more than one hard link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root_ / "data");
        fs::create_directories(log_folder());
        // Lies outside the log folder but in the same data home, hence on the same file system,
        // which a hard link requires.
        const fs::path target = root_ / "data" / "elsewhere";
        std::ofstream(target) << "someone else's file\n";
        // Set explicitly so that the umask has no say. It differs from the 0600 of a log file, so
        // a mode change made through the link would show.
        fs::permissions(target, fs::perms(0644));
        c.make(target, log_path());

        LoggerFacility facility(fixed_now, -1);
        const auto started = start(facility);
        ASSERT_FALSE(started);
        EXPECT_TRUE(started.error().text.starts_with("cannot open the log file ")) << started.error().text;
        EXPECT_TRUE(started.error().text.ends_with(c.text_end)) << started.error().text;
        EXPECT_FALSE(platform::log_sink_installed());
        EXPECT_EQ(slurp(target), "someone else's file\n");
        EXPECT_EQ(mode_of(target), 0644u);
        // Opening a dangling link for creation would make this file, so its absence shows that the
        // link was not followed.
        EXPECT_FALSE(fs::exists(target.string() + ".missing"));
    }
}

}  // namespace
}  // namespace velquinor::core
