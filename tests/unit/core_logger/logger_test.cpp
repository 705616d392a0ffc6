/*
 * Checks a logger that sends one formatted line per record to a standard output descriptor and to
 * a log file, along with the POSIX file and descriptor helpers. The logger tests pass in a clock,
 * a FakeFile, a descriptor (-1 for none) and a report callback, then inspect the shared Disk that
 * the fake file writes to. The order is open, start-up writes, startup_finished where a test needs
 * it, then further writes. Tests that close or replace standard descriptors do so in child
 * processes, which leaves the test runner's own streams intact. The PosixLogFile tests work on
 * real files in a TempDir.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/logger.hpp"
#include "fake_file.hpp"
#include "platform/system.hpp"

namespace velquinor::core {
namespace {

using platform::Level;
using testing::Disk;
using testing::FakeFile;

// The one-digit month, hour, minute and second make zero padding visible: 9 h 5 min 7 s must print
// as 09:05:07. A fixed time also lets the tests compare whole lines.
std::chrono::system_clock::time_point fixed_now() {
    return std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + std::chrono::hours{9} +
           std::chrono::minutes{5} + std::chrono::seconds{7};
}

// Moves the descriptor's own offset back to the start, so fd must be seekable and open for
// reading. With O_APPEND, later writes on the same descriptor still land at the end of the file,
// whatever the offset is.
std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    // read gives 0 at the end of the file and -1 on an error. Both end the loop, so after an error
    // the caller gets the bytes read up to then.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

// Reads through a stream of its own, so it sees what has reached the system and not what a writer
// still holds in a buffer. A file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A private folder under the test's temporary directory, removed afterwards.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // mkdtemp replaces the six X characters in place, so it needs this writable string; path
        // copies the result before the string goes away.
        std::string pattern = (std::filesystem::temp_directory_path() / "velquinor-log-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// ---- Both outputs ----

TEST(Logger, WritesTheSameLineToStandardOutputAndTheFile) {
    TempDir dir;
    // O_RDWR lets read_all read back through the same descriptor that the logger writes to.
    const int out = ::open((dir.path / "stdout").c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
    // The test keeps its own share of the disk because the FakeFile moves into the logger and is
    // out of reach afterwards.
    auto disk = std::make_shared<Disk>();
    // Declared before the logger, because the callback holds a reference to it and locals are
    // destroyed in reverse order.
    std::vector<std::string> reports;
    Logger logger(fixed_now, std::make_unique<FakeFile>(disk), out,
                  [&](std::string_view text) { reports.emplace_back(text); });
    ASSERT_TRUE(logger.open());

    logger.write(Level::Info, "velquinor_lib", "sistem tepsisi kuruldu");
    logger.write(Level::Debug, "GLib-GIO", "a debug record is written too");

    const std::string expected =
        "[2025-03-14][09:05:07][velquinor_lib][INFO] sistem tepsisi kuruldu\n"
        "[2025-03-14][09:05:07][GLib-GIO][DEBUG] a debug record is written too\n";
    EXPECT_EQ(read_all(out), expected);
    EXPECT_EQ(disk->content, expected);
    EXPECT_TRUE(reports.empty());
    ::close(out);
}

TEST(Logger, ReportsALineTheFileDidNotTakeAndWritesItLater) {
    auto disk = std::make_shared<Disk>();
    std::vector<std::string> reports;
    Logger logger(fixed_now, std::make_unique<FakeFile>(disk), -1,
                  [&](std::string_view text) { reports.emplace_back(text); });
    ASSERT_TRUE(logger.open());

    // With no space the fake file takes none of the line, and with -1 as the descriptor the report
    // callback is the one place where the record can show up.
    disk->space = 0;
    logger.write(Level::Warn, "velquinor_lib", "güncelleme denetimi başarısız: x");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("no space left"), std::string::npos) << reports[0];
    // The report names the record.
    EXPECT_NE(reports[0].find("[2025-03-14][09:05:07][velquinor_lib][WARN] güncelleme denetimi başarısız: x"),
              std::string::npos)
        << reports[0];

    disk->space = -1;
    // This write also carries the held line out; no separate flush is called. The WARN line must
    // land ahead of the INFO line, and the report count stays at 1 because neither line fails this
    // time.
    logger.write(Level::Info, "velquinor_lib", "güncelleme yok");
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(disk->content,
              "[2025-03-14][09:05:07][velquinor_lib][WARN] güncelleme denetimi başarısız: x\n"
              "[2025-03-14][09:05:07][velquinor_lib][INFO] güncelleme yok\n");
}

TEST(Logger, TakesTheTimeOncePerLine) {
    auto disk = std::make_shared<Disk>();
    // Counts the clock readings. The first one returns fixed_now() + 0 s, so a line built from a
    // single reading shows 09:05:07, while a second reading would be 09:05:08. A final count of 1
    // also means that open() does not read the clock.
    int calls = 0;
    // Each call is a second later; one line must not mix two readings.
    Logger logger([&] { return fixed_now() + std::chrono::seconds{calls++}; },
                  std::make_unique<FakeFile>(disk), -1, [](std::string_view) {});
    ASSERT_TRUE(logger.open());
    logger.write(Level::Info, "t", "m");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(disk->content, "[2025-03-14][09:05:07][t][INFO] m\n");
}

// ---- A page cannot wipe the log ----

// A page that sends the window to one off-site address after another, some of
// them 8 MiB long: every refusal is one bounded line, and each fresh file
// starts with this run's start-up lines, not with the page's.
TEST(Logger, PageFloodKeepsTheStartUpLinesAndBoundsEachLine) {
    auto disk = std::make_shared<Disk>();
    Logger logger(fixed_now, std::make_unique<FakeFile>(disk), -1, [](std::string_view) {});
    ASSERT_TRUE(logger.open());

    logger.write(Level::Debug, "velquinor_platform::window",
                 "navigation rules compiled and in place after 3 ms");
    logger.write(Level::Info, "velquinor_lib", "sistem tepsisi kuruldu");
    // Copied, not referenced, because the disk's content changes with the writes below. This is
    // the text that each fresh file has to begin with.
    const std::string startup = disk->content;
    logger.startup_finished();

    const std::string refusal = "gezinme engellendi, sistem tarayıcısına veriliyor: ";
    // Used when i % 3 == 1, that is for i = 1, 4, ... 97: 33 of the 100 refusals. The other 67
    // have short addresses that differ by their number, so the last one can be recognised at the
    // end.
    const std::string huge = "https://example.org/?" + std::string(8 << 20, 'q');
    std::size_t longest = 0;
    for (int i = 0; i < 100; ++i) {
        const std::string url = i % 3 == 1 ? huge : fmt::format("https://example.org/{}", i);
        logger.write(Level::Warn, "velquinor_lib", refusal + url);
        const std::string& c = disk->content;
        // Length of the last line with its newline. For "ab\ncd\n" the size is 6 and the search
        // from index 4 finds the newline at 2, so 6 - 1 - 2 = 3, the length of "cd\n". With a
        // single line rfind gives npos, and the unsigned arithmetic wraps round to the whole size.
        longest = std::max(longest, c.size() - 1 - c.rfind('\n', c.size() - 2));
        ASSERT_LE(disk->content.size(), kLogFileLimit);
        ASSERT_TRUE(disk->content.starts_with(startup) || disk->removes == 0) << "after refusal " << i;
    }
    // Without several removals the loop would not have shown that the start-up lines come back
    // after a file is replaced.
    EXPECT_GE(disk->removes, 3);
    const std::string prefix = "[2025-03-14][09:05:07][velquinor_lib][WARN] ";
    // The quoted suffix serves for its length alone. Any seven-digit count of cut bytes gives the
    // same bound, so the number need not match the real cut exactly.
    EXPECT_LE(longest, prefix.size() + kMessageLimit + std::string_view("… [+8388592 bytes cut]\n").size());
    // The short refusals right after start-up were not taken for start-up lines.
    EXPECT_EQ(disk->content.find("https://example.org/0\n"), std::string::npos);
    // i = 99 leaves remainder 0, so the last address is a short one and must stand uncut at the
    // end.
    EXPECT_TRUE(disk->content.ends_with("https://example.org/99\n"));
}

// ---- Standard output that goes nowhere ----

TEST(Logger, PipeWithoutReaderNeitherKillsTheProcessNorStopsTheFile) {
    // With the read end closed, a write to the other end fails with EPIPE and raises SIGPIPE,
    // whose default action ends the process. Merely reaching the checks below is therefore part of
    // the result.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    auto disk = std::make_shared<Disk>();
    Logger logger(fixed_now, std::make_unique<FakeFile>(disk), fds[1], [](std::string_view) {});
    ASSERT_TRUE(logger.open());

    logger.write(Level::Info, "t", "one");
    logger.write(Level::Info, "t", "two");
    EXPECT_EQ(disk->content, "[2025-03-14][09:05:07][t][INFO] one\n[2025-03-14][09:05:07][t][INFO] two\n");

    // The process-wide disposition is untouched and no SIGPIPE is left waiting.
    struct sigaction action {};
    ::sigaction(SIGPIPE, nullptr, &action);
    // The call above passes no new action, so it just reads the current one. A logger that ignored
    // SIGPIPE for the whole process would show SIG_IGN here.
    EXPECT_EQ(action.sa_handler, SIG_DFL);
    sigset_t pending;
    ::sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    ::close(fds[1]);
}

// On a thread that already blocks SIGPIPE, the logger takes back only the
// signal its own write raised and leaves one that was waiting before.
TEST(Logger, BrokenPipeOnAThreadThatBlocksSigpipe) {
    // The work runs on a thread of its own because the signal mask belongs to a thread: blocking
    // SIGPIPE here leaves the test runner's thread as it was.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    auto disk = std::make_shared<Disk>();
    Logger logger(fixed_now, std::make_unique<FakeFile>(disk), fds[1], [](std::string_view) {});
    ASSERT_TRUE(logger.open());

    bool ours_taken = false;
    bool earlier_kept = false;
    std::thread([&] {
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
        sigset_t pending;

        logger.write(Level::Info, "t", "one");
        ::sigpending(&pending);
        // The signal is blocked, so one raised by the write would stay pending and show up here
        // unless the logger had taken it back.
        ours_taken = sigismember(&pending, SIGPIPE) == 0;

        ::pthread_kill(::pthread_self(), SIGPIPE);
        // A standard signal is pending at most once, so the one sent just before and one raised by
        // this write merge. The logger has to notice the earlier signal before it writes;
        // afterwards the two cannot be told apart.
        logger.write(Level::Info, "t", "two");
        ::sigpending(&pending);
        earlier_kept = sigismember(&pending, SIGPIPE) == 1;
        // A zero timeout takes the pending signal without waiting, so none is left when the thread
        // ends.
        const timespec no_wait{};
        ::sigtimedwait(&pipe_set, nullptr, &no_wait);
    }).join();

    // join orders the thread's writes before these reads, so plain bools are enough.
    EXPECT_TRUE(ours_taken);
    EXPECT_TRUE(earlier_kept);
    ::close(fds[1]);
}

// The real standard output, closed or a broken pipe, in a child process.
TEST(LoggerDeathTest, ClosedOrBrokenStandardOutputIsHarmless) {
    // This style starts the test binary again for the child instead of running on in a bare fork,
    // which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 2 means that open failed, 3 that the file got nothing, and 0 that the line reached
    // it. Death by a signal is no exit code at all, so it fails the check too. std::_Exit skips
    // destructors and exit handlers.
    EXPECT_EXIT(
        {
            ::close(STDOUT_FILENO);
            auto disk = std::make_shared<Disk>();
            Logger logger(fixed_now, std::make_unique<FakeFile>(disk), STDOUT_FILENO,
                          [](std::string_view) {});
            if (!logger.open()) std::_Exit(2);
            logger.write(Level::Info, "t", "into nothing");
            std::_Exit(disk->content.empty() ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    // dup2 makes descriptor 1 the pipe's write end. Both original numbers are then closed, which
    // leaves the pipe without a reader. Three writes check that the first failure does not stop
    // the later ones.
    EXPECT_EXIT(
        {
            int fds[2];
            if (::pipe(fds) != 0) std::_Exit(2);
            ::dup2(fds[1], STDOUT_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            auto disk = std::make_shared<Disk>();
            Logger logger(fixed_now, std::make_unique<FakeFile>(disk), STDOUT_FILENO,
                          [](std::string_view) {});
            if (!logger.open()) std::_Exit(2);
            for (int i = 0; i < 3; ++i) logger.write(Level::Info, "t", "to a reader that is gone");
            std::_Exit(disk->content.size() > 0 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- Threads ----

TEST(Logger, LinesFromManyThreadsNeverInterleave) {
    TempDir dir;
    const int out = ::open((dir.path / "stdout").c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
    auto disk = std::make_shared<Disk>();
    Logger logger(system_now, std::make_unique<FakeFile>(disk), out, [](std::string_view) {});
    ASSERT_TRUE(logger.open());
    // None of these is a start-up line, so the file's history holds each once.
    logger.startup_finished();

    // The pattern below reads a thread number as a single digit, so kThreads must not go above 10.
    constexpr int kThreads = 6;
    constexpr int kLines = 400;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; the
        // logger outlives the threads and can be a reference.
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < kLines; ++i) {
                // Varying lengths, some long enough to need several write calls on a pipe.
                const std::string body(static_cast<std::size_t>(1 + (i * 37 + t * 11) % 300),
                                       static_cast<char>('a' + t));
                logger.write(Level::Info, fmt::format("thread{}", t), fmt::format("{}:{}:{}", t, i, body));
            }
        });
    }
    // Destroying a std::jthread joins it, so no write is under way when the outputs are read.
    threads.clear();

    const std::regex line_re(
        R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[thread(\d)\]\[INFO\] (\d):(\d+):([a-z]+))");
    // Both outputs pass the same checks. For the file the history is read, since content holds
    // just what the current file contains.
    for (const std::string& text : {read_all(out), disk->history}) {
        std::istringstream lines(text);
        std::map<int, int> next;  // each thread's lines arrive in its own order
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, line_re)) << line.substr(0, 120);
            const int t = std::stoi(m[1]);
            const int i = std::stoi(m[3]);
            ASSERT_EQ(std::stoi(m[2]), t);
            // The body is rebuilt from t and i, so a lost or foreign byte shows up. For t = 1 and
            // i = 2 it is 1 + (74 + 11) % 300 = 86 letters "b"; lengths run from 1 to 300.
            ASSERT_EQ(m[4].str(), std::string(static_cast<std::size_t>(1 + (i * 37 + t * 11) % 300),
                                              static_cast<char>('a' + t)));
            // A new map entry starts at 0, so each thread has to count 0, 1, 2 and so on. A
            // missing, repeated or swapped line breaks the equality.
            ASSERT_EQ(i, next[t]++);
        }
        // 6 * 400 = 2400 lines in each output. This catches lines missing from the end of a
        // thread's run, which the order check cannot see.
        EXPECT_EQ(count, kThreads * kLines);
    }
    ::close(out);
}

// ---- The real file ----

TEST(PosixLogFile, CreatesPrivateFileAppendsReopensAndDeletes) {
    TempDir dir;
    const auto path = dir.path / "Velquinor.log";
    auto file = make_file_ops(path.string());

    auto size = file->open();
    ASSERT_TRUE(size) << size.error().text;
    EXPECT_EQ(*size, 0u);
    // The mask keeps the nine read, write and execute bits, so the comparison is with exactly
    // 0600.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    auto written = file->append("abc\n");
    EXPECT_EQ(written.bytes, 4u);
    EXPECT_FALSE(written.error);
    file->close();

    size = file->open();
    ASSERT_TRUE(size);
    // Reopening reports the bytes already there, and the next append has to follow them instead of
    // starting over.
    EXPECT_EQ(*size, 4u);
    ASSERT_EQ(file->append("def\n").bytes, 4u);
    // The log file is still open here, so append must have passed its bytes on to the system
    // without waiting for close.
    EXPECT_EQ(slurp(path), "abc\ndef\n");

    file->close();
    ASSERT_TRUE(file->remove());
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(file->remove());  // already gone is fine
    size = file->open();
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, 0u);
}

TEST(PosixLogFile, TightensAFileOthersCouldRead) {
    TempDir dir;
    const auto path = dir.path / "Velquinor.log";
    // The temporary stream closes at the end of this statement, so the four bytes are in the file
    // before its mode changes.
    std::ofstream(path) << "old\n";
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    auto file = make_file_ops(path.string());
    auto size = file->open();
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, 4u);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
}

TEST(PosixLogFile, OpenFailuresSayWhatFailed) {
    TempDir dir;
    // Causes that hold as root too: a missing folder, a folder or a FIFO in the file's place.
    std::filesystem::create_directory(dir.path / "folder.log");
    // A plain blocking open of a FIFO for writing waits until a reader comes. None does here, so
    // open has to return with an error instead of hanging.
    ASSERT_EQ(::mkfifo((dir.path / "fifo.log").c_str(), 0600), 0);
    for (const char* name : {"missing/Velquinor.log", "folder.log", "fifo.log"}) {
        const std::string path = (dir.path / name).string();
        auto size = make_file_ops(path)->open();
        ASSERT_FALSE(size) << name;
        // The text after the colon comes from the system and differs by cause, so just the part up
        // to it is compared.
        EXPECT_TRUE(size.error().text.starts_with("cannot open the log file " + path + ": "))
            << size.error().text;
    }
}

TEST(PosixLogFile, DeleteFailureSaysWhatFailed) {
    TempDir dir;
    // A non-empty folder in the file's place cannot be unlinked, not even by root.
    std::filesystem::create_directories(dir.path / "Velquinor.log" / "inside");
    // remove is called without an earlier open, so it must work from the path alone.
    const auto removed = make_file_ops((dir.path / "Velquinor.log").string())->remove();
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().text.starts_with("cannot delete the log file ")) << removed.error().text;
}

// ---- Standard descriptors ----

TEST(GuardStandardStreamsDeathTest, ClosedStandardDescriptorsPointAtDevNull) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // open hands out the lowest free number, so after these two closes the next files opened would
    // become descriptors 0 and 2. Exit code 3 means that one of them does not point at /dev/null,
    // and 4 that a new file still got a number from 0 to 2.
    EXPECT_EXIT(
        {
            ::close(0);
            ::close(2);
            platform::guard_standard_streams();
            char target[64] = {};
            for (int fd : {0, 2}) {
                const std::string link = "/proc/self/fd/" + std::to_string(fd);
                // readlink writes no terminating zero, so the length it returns has to bound the
                // text.
                const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
                // The sign is tested first: converted to size_t, -1 would become a huge length.
                if (n < 0 || std::string_view(target, static_cast<std::size_t>(n)) != "/dev/null")
                    std::_Exit(3);
            }
            // A file opened now cannot take a standard stream's number.
            const int fd = ::open("/dev/null", O_RDONLY);
            std::_Exit(fd > 2 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GuardStandardStreams, LeavesOpenDescriptorsAlone) {
    struct stat before {};
    struct stat after {};
    ASSERT_EQ(::fstat(STDOUT_FILENO, &before), 0);
    platform::guard_standard_streams();
    ASSERT_EQ(::fstat(STDOUT_FILENO, &after), 0);
    // Inode and device together identify a file, so a replaced standard output would change at
    // least one of them.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_dev, after.st_dev);
}

}  // namespace
}  // namespace velquinor::core
