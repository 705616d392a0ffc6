#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/log.hpp"
#include "support/log_capture.hpp"

namespace velquinor::platform {
namespace {

using testing::Record;

class QuietSink final : public LogSink {
public:
    void write(Level, std::string_view, std::string_view) noexcept override { ++writes; }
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

TEST_F(ProcessLog, RecordsBeforeASinkAreDropped) {
    EXPECT_FALSE(log_sink_installed());
    log(Level::Warn, "t", "nowhere");  // must simply do nothing
    logf(Level::Info, "t", "{}", 1);

    auto sink = std::make_shared<testing::RecordingSink>();
    install_log_sink(sink);
    EXPECT_TRUE(log_sink_installed());
    EXPECT_TRUE(sink->records().empty());
}

TEST_F(ProcessLog, EveryLevelReachesTheSinkUnchanged) {
    auto sink = std::make_shared<testing::RecordingSink>();
    install_log_sink(sink);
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
    logf(Level::Debug, "t", "{}", "skipped");
    logf(Level::Warn, "t", "{}", "written");
    EXPECT_EQ(sink->writes, 1);
}

TEST_F(ProcessLog, ReplacingTheSinkWhileThreadsLogIsSafe) {
    std::atomic<bool> stop = false;
    std::atomic<int> written = 0;
    std::vector<std::jthread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&] {
            while (!stop) {
                log(Level::Info, "t", "m");
                ++written;
            }
        });
    // Keep swapping sinks until the writers have been through many of them.
    std::vector<std::shared_ptr<testing::RecordingSink>> sinks;
    while (written < 20000 || sinks.size() < 200) {
        sinks.push_back(std::make_shared<testing::RecordingSink>());
        install_log_sink(sinks.back());
        std::this_thread::yield();
    }
    install_log_sink(nullptr);
    stop = true;
    writers.clear();
    std::size_t total = 0;
    for (auto& sink : sinks) total += sink->records().size();
    EXPECT_GT(total, 0u);
    EXPECT_LE(total, static_cast<std::size_t>(written.load()));
}

}  // namespace
}  // namespace velquinor::platform
