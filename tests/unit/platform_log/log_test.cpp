/*
 * Exercises the process-wide log sink: which records reach it, when formatting is skipped, and
 * what happens when it is replaced. Tests install a sink, write through log or logf, and then read
 * what the sink kept or counted. The sink is shared by the whole process, so the fixture removes
 * it after its tests. The last test swaps sinks under running writer threads and needs those
 * threads joined before it reads the results.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/log.hpp"
#include "support/log_capture.hpp"

namespace {
// Counts how often it is formatted, to show when logf skips the work.
struct Counted {
    // A pointer, so that copies of the argument made on the way to the formatter still count in
    // the test's own variable, which must outlive the call.
    int* formatted;
};
}  // namespace

// Inherits the parsing of the format specification from the string_view formatter and replaces
// only the output step, where the count goes up.
template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
    auto format(const Counted& c, fmt::format_context& ctx) const {
        ++*c.formatted;
        return fmt::formatter<std::string_view>::format("counted", ctx);
    }
};

namespace velquinor::platform {
namespace {

using testing::Record;

class QuietSink final : public LogSink {
public:
    void write(Level, std::string_view, std::string_view) noexcept override { ++writes; }
    // Lets Error and Warn through and makes logf drop the more detailed levels.
    Level max_level() const noexcept override { return Level::Warn; }
    std::atomic<int> writes = 0;
};

class ProcessLog : public ::testing::Test {
protected:
    void TearDown() override { install_log_sink(nullptr); }
};

TEST(LevelName, IsTheUpperCaseName) {
    const std::pair<Level, std::string_view> table[] = {{Level::Error, "ERROR"},
                                                        {Level::Warn, "WARN"},
                                                        {Level::Info, "INFO"},
                                                        {Level::Debug, "DEBUG"},
                                                        {Level::Trace, "TRACE"}};
    for (const auto& [level, name] : table) EXPECT_EQ(level_name(level), name);
}

TEST_F(ProcessLog, WithoutASinkRecordsAreDroppedUnformatted) {
    auto first = std::make_shared<testing::RecordingSink>();
    install_log_sink(first);
    log(Level::Warn, "t", "kept");
    install_log_sink(nullptr);
    // The formatted count stays 0 until the second sink is in place and then becomes 1, which ties
    // formatting to a sink being installed.
    EXPECT_FALSE(log_sink_installed());

    int formatted = 0;
    log(Level::Warn, "t", "nowhere");
    logf(Level::Info, "t", "{}", Counted{&formatted});
    EXPECT_EQ(formatted, 0) << "nothing is formatted while no sink is installed";

    // Neither the removed sink nor the next one receives what was written in between.
    auto second = std::make_shared<testing::RecordingSink>();
    install_log_sink(second);
    EXPECT_EQ(first->records(), (std::vector<Record>{{Level::Warn, "t", "kept"}}));
    EXPECT_TRUE(second->records().empty());
    logf(Level::Info, "t", "{}", Counted{&formatted});
    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(second->records(), (std::vector<Record>{{Level::Info, "t", "counted"}}));
}

TEST_F(ProcessLog, EveryLevelReachesTheSinkUnchanged) {
    auto sink = std::make_shared<testing::RecordingSink>();
    install_log_sink(sink);
    // RecordingSink does not override max_level, so this value comes from the LogSink base class.
    EXPECT_EQ(max_log_level(), Level::Trace);
    log(Level::Error, "a", "e");
    logf(Level::Trace, "b", "{}-{}", "x", 2);
    log(Level::Info, "c", "two\nlines");
    EXPECT_EQ(sink->records(),
              (std::vector<Record>{
                  {Level::Error, "a", "e"}, {Level::Trace, "b", "x-2"}, {Level::Info, "c", "two\nlines"}}));
}

TEST_F(ProcessLog, FormattingIsSkippedAboveTheSinksLevel) {
    auto sink = std::make_shared<QuietSink>();
    install_log_sink(sink);
    EXPECT_EQ(max_log_level(), Level::Warn);
    // Debug is more detailed than the sink's Warn limit, so only the second call adds to the
    // count.
    logf(Level::Debug, "t", "{}", "skipped");
    logf(Level::Warn, "t", "{}", "written");
    EXPECT_EQ(sink->writes, 1);
}

TEST_F(ProcessLog, ReplacingTheSinkWhileThreadsLogLosesAndRepeatsNothing) {
    // Each writer numbers its records; read in the order the sinks were
    // installed, every writer's numbers must come out 0, 1, 2, ... with no gap
    // and no repeat, whichever sink each record reached.
    constexpr int kWriters = 3;
    std::atomic<bool> stop = false;
    std::atomic<int> written = 0;
    // Shared ownership keeps replaced sinks, and the records in them, readable after the swap. The
    // writers never touch this vector, so it needs no lock.
    std::vector<std::shared_ptr<testing::RecordingSink>> sinks;
    sinks.push_back(std::make_shared<testing::RecordingSink>());
    install_log_sink(sinks.back());
    std::vector<std::jthread> writers;
    for (int t = 0; t < kWriters; ++t)
        writers.emplace_back([&, t] {
            for (int n = 0; !stop; ++n) {
                log(Level::Info, std::to_string(t), std::to_string(n));
                // Counted after log returns, so once the writers are joined the number equals the
                // calls completed.
                ++written;
            }
        });
    // Keep swapping sinks until the writers have been through many of them.
    while (written < 20000 || sinks.size() < 200) {
        sinks.push_back(std::make_shared<testing::RecordingSink>());
        install_log_sink(sinks.back());
        std::this_thread::yield();
    }
    stop = true;
    // Destroying the jthreads joins them. The flag has to be set first, since the loop watches it
    // and takes no stop token; reading the sinks before this point could miss records still being
    // written.
    writers.clear();

    // Holds the number expected next from each writer. If writer 1 left 0 to 4 in one sink,
    // next[1] is 5 and its first record in a later sink must be 5.
    std::vector<int> next(kWriters, 0);
    for (const auto& sink : sinks)
        for (const Record& r : sink->records()) {
            const int t = std::stoi(r.target);
            ASSERT_EQ(std::stoi(r.message), next[static_cast<std::size_t>(t)]) << "writer " << t;
            ++next[static_cast<std::size_t>(t)];
        }
    int total = 0;
    for (int n : next) total += n;
    // The sequence check cannot notice records lost at the end of a writer's run, because nothing
    // follows them; comparing the totals does.
    EXPECT_EQ(total, written.load());
}

}  // namespace
}  // namespace velquinor::platform
