#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/logger.hpp"
#include "fake_file.hpp"

namespace velquinor::core {
namespace {

using testing::Disk;
using testing::FakeFile;
using testing::line_of;

std::chrono::system_clock::time_point fixed_now() {
    return std::chrono::sys_days{std::chrono::year{2025} / 3 / 14} + std::chrono::hours{9};
}

struct Fixture {
    std::shared_ptr<Disk> disk = std::make_shared<Disk>();
    std::unique_ptr<LogFile> file;

    explicit Fixture(std::size_t pending_limit = kPendingLimit) {
        file = std::make_unique<LogFile>(std::make_unique<FakeFile>(disk), fixed_now, kLogFileLimit,
                                         pending_limit);
    }
};

// ---- Rotation edges, all with a file that works ----

struct RotationCase {
    const char* name;
    std::optional<std::size_t> prefill;  // size of the file found at start, if any
    std::vector<std::size_t> lines;      // lengths of the lines written, tagged a, b, c...
    std::size_t kept_prefill;            // bytes of the old file still in front
    std::string lines_in_file;           // tags of the lines the file holds, in order
    int removes;
};

void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.name; }

class Rotation : public ::testing::TestWithParam<RotationCase> {};

TEST_P(Rotation, FileHoldsWhatTheLimitAllows) {
    const RotationCase& c = GetParam();
    Fixture f;
    if (c.prefill) f.disk->prefill(*c.prefill);
    ASSERT_TRUE(f.file->open());

    std::string expected(c.kept_prefill, 'x');
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        const char tag = static_cast<char>('a' + i);
        ASSERT_TRUE(f.file->write(line_of(c.lines[i], tag))) << "line " << tag;
    }
    for (char tag : c.lines_in_file) expected += line_of(c.lines[static_cast<std::size_t>(tag - 'a')], tag);

    EXPECT_TRUE(f.disk->exists);
    EXPECT_EQ(f.disk->content.size(), expected.size());
    EXPECT_TRUE(f.disk->content == expected);
    EXPECT_EQ(f.file->size(), expected.size());
    EXPECT_EQ(f.disk->removes, c.removes);
    EXPECT_EQ(f.file->pending_bytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Rotation,
    ::testing::Values(RotationCase{"no_file_yet", std::nullopt, {10, 20}, 0, "ab", 0},
                      RotationCase{"start_39999_kept", 39999, {}, 39999, "", 0},
                      RotationCase{"start_40000_deleted", 40000, {}, 0, "", 1},
                      RotationCase{"start_40001_deleted", 40001, {}, 0, "", 1},
                      RotationCase{"start_40000_then_line", 40000, {30}, 0, "a", 1},
                      RotationCase{"start_39999_then_line_starts_fresh_file", 39999, {30}, 0, "a", 1},
                      RotationCase{"39990_plus_long_line_starts_fresh_file", 39990, {50}, 0, "a", 1},
                      RotationCase{"39990_plus_10_reaches_limit_exactly", 39990, {10}, 39990, "a", 0},
                      // "a" is one of this run's first lines: the fresh file starts with it.
                      RotationCase{"limit_reached_then_next_line_rotates", 39990, {10, 5}, 0, "ab", 1},
                      RotationCase{"one_byte_past_limit_rotates", 39990, {11}, 0, "a", 1},
                      RotationCase{"overlong_line_into_empty_file_written_whole", 0, {50000}, 0, "a", 0},
                      RotationCase{
                          "overlong_line_into_missing_file_written_whole", std::nullopt, {40001}, 0, "a", 0},
                      RotationCase{"line_after_overlong_line_starts_fresh_file", 0, {50000, 10}, 0, "b", 1},
                      RotationCase{"overlong_line_into_nonempty_file_gets_its_own", 10, {45000}, 0, "a", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogFile, NeverExceedsTheLimitWithOrdinaryLines) {
    Fixture f;
    ASSERT_TRUE(f.file->open());
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(
            f.file->write(line_of(37 + static_cast<std::size_t>(i % 90), static_cast<char>('a' + i % 26))));
        ASSERT_LE(f.disk->content.size(), kLogFileLimit);
        ASSERT_EQ(f.file->size(), f.disk->content.size());
    }
    EXPECT_GT(f.disk->removes, 5);
}

// ---- This run's start-up lines survive rotations ----

struct CarryCase {
    const char* name;
    std::optional<std::size_t> prefill;  // size of the file found at start, if any
    std::vector<std::size_t> startup;  // lengths of the lines written before start-up ends, tagged a, b, c...
    std::optional<std::size_t> failing;  // the start-up line whose write fails (it goes out with the next)
    std::string carried;                 // tags of the lines at the top of every fresh file
};

void PrintTo(const CarryCase& c, std::ostream* os) { *os << c.name; }

class StartupRecord : public ::testing::TestWithParam<CarryCase> {};

TEST_P(StartupRecord, OpensEveryFreshFileUnderAFloodOfLongLines) {
    const CarryCase& c = GetParam();
    Fixture f;
    if (c.prefill) f.disk->prefill(*c.prefill);
    ASSERT_TRUE(f.file->open());

    std::string startup;
    for (std::size_t i = 0; i < c.startup.size(); ++i) {
        const std::string line = line_of(c.startup[i], static_cast<char>('a' + i));
        startup += line;
        f.disk->space = c.failing == i ? 0 : -1;
        EXPECT_EQ(bool(f.file->write(line)), c.failing != i) << "line " << i;
    }
    f.disk->space = -1;
    f.file->end_startup_record();
    std::string carried;
    for (char tag : c.carried) carried += line_of(c.startup[static_cast<std::size_t>(tag - 'a')], tag);
    EXPECT_EQ(f.file->startup_record(), carried);

    // A page's flood: lines as long as a cut message makes them. The last
    // start-up line, if its write failed, goes out with the first of them.
    const int removes_before = f.disk->removes;
    for (int i = 0; i < 200; ++i) {
        const std::string line = line_of(4200, static_cast<char>('A' + i % 26));
        ASSERT_TRUE(f.file->write(line));
        ASSERT_LE(f.disk->content.size(), kLogFileLimit);
        ASSERT_EQ(f.file->size(), f.disk->content.size());
        ASSERT_TRUE(f.disk->content.ends_with(line)) << "the newest line comes last";
        if (f.disk->removes > removes_before) {
            ASSERT_TRUE(f.disk->content.starts_with(carried)) << "after line " << i;
            // Carried once, not again behind itself.
            if (!carried.empty()) {
                ASSERT_EQ(f.disk->content.find(carried, 1), std::string::npos);
            }
        }
    }
    EXPECT_GT(f.disk->removes, removes_before + 10);
    // Every start-up line reached the file once, in order.
    EXPECT_TRUE(f.disk->history.starts_with(startup));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StartupRecord,
    ::testing::Values(CarryCase{"all_start_up_lines", std::nullopt, {60, 80, 70}, std::nullopt, "abc"},
                      CarryCase{"nothing_written_before_start_up_ended", std::nullopt, {}, std::nullopt, ""},
                      CarryCase{
                          "record_exactly_at_its_limit", std::nullopt, {4096, 4096}, std::nullopt, "ab"},
                      // The first line past the budget ends the record; a shorter one after it is not taken.
                      CarryCase{"budget_reached", std::nullopt, {4000, 4000, 200, 50}, std::nullopt, "ab"},
                      CarryCase{"first_line_over_the_budget", std::nullopt, {9000, 10}, std::nullopt, ""},
                      // The record holds only lines that reached the file whole.
                      CarryCase{"failed_write_ends_the_record", std::nullopt, {60, 80, 70}, 1, "a"},
                      CarryCase{"first_write_failed", std::nullopt, {60, 80}, 0, ""},
                      // A rotation while starting (the old run's file is full) starts the record's file.
                      CarryCase{"rotation_during_start_up", 39990, {60, 80}, std::nullopt, "ab"},
                      CarryCase{"full_file_rotated_at_start", 40000, {60, 80}, std::nullopt, "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Failures later on: nothing is lost, everything comes out in order ----

TEST(LogFile, UndeletableFileKeepsTheLineUntilDeletionSucceeds) {
    Fixture f;
    f.disk->prefill(39990);
    ASSERT_TRUE(f.file->open());
    f.disk->fail_remove = true;

    const std::string a = line_of(50, 'a');
    EXPECT_FALSE(f.file->write(a));
    EXPECT_EQ(f.disk->content, std::string(39990, 'x'));  // untouched
    EXPECT_EQ(f.file->pending_bytes(), a.size());

    // Still held: the second line waits behind the first.
    const std::string b = line_of(20, 'b');
    EXPECT_FALSE(f.file->write(b));
    EXPECT_EQ(f.file->pending_bytes(), a.size() + b.size());

    f.disk->fail_remove = false;
    const std::string c = line_of(30, 'c');
    ASSERT_TRUE(f.file->write(c));
    EXPECT_EQ(f.disk->content, a + b + c);
    EXPECT_EQ(f.file->size(), (a + b + c).size());
    EXPECT_EQ(f.file->pending_bytes(), 0u);
}

TEST(LogFile, UndeletableAtStartDoesNotFailStartup) {
    Fixture f;
    f.disk->prefill(40000);
    f.disk->fail_remove = true;
    ASSERT_TRUE(f.file->open());
    EXPECT_EQ(f.disk->content.size(), 40000u);

    const std::string a = line_of(40, 'a');
    EXPECT_FALSE(f.file->write(a));
    f.disk->fail_remove = false;
    const std::string b = line_of(40, 'b');
    ASSERT_TRUE(f.file->write(b));
    EXPECT_EQ(f.disk->content, a + b);
}

TEST(LogFile, FileThatCannotBeOpenedAtStartFailsStartup) {
    Fixture f;
    f.disk->fail_open = true;
    const auto opened = f.file->open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text, "open refused");
}

TEST(LogFile, FileThatCannotBeReopenedAfterRotationKeepsLinesUntilItOpens) {
    Fixture f;
    f.disk->prefill(39990);
    ASSERT_TRUE(f.file->open());
    f.disk->fail_open = true;

    const std::string a = line_of(50, 'a');
    EXPECT_FALSE(f.file->write(a));  // deleted, but not reopened
    EXPECT_FALSE(f.disk->exists);
    const std::string b = line_of(50, 'b');
    EXPECT_FALSE(f.file->write(b));

    f.disk->fail_open = false;
    const std::string c = line_of(50, 'c');
    ASSERT_TRUE(f.file->write(c));
    EXPECT_EQ(f.disk->content, a + b + c);
}

TEST(LogFile, FailedWriteIsRetriedInFrontOfTheNextLine) {
    Fixture f;
    ASSERT_TRUE(f.file->open());
    f.disk->space = 0;
    const std::string a = line_of(30, 'a');
    EXPECT_FALSE(f.file->write(a));
    EXPECT_EQ(f.disk->content, "");

    f.disk->space = -1;
    const std::string b = line_of(30, 'b');
    ASSERT_TRUE(f.file->write(b));
    EXPECT_EQ(f.disk->content, a + b);
    EXPECT_EQ(f.file->size(), (a + b).size());
}

TEST(LogFile, PartlyWrittenLineIsFinishedNotRepeated) {
    Fixture f;
    ASSERT_TRUE(f.file->open());
    f.disk->space = 10;
    const std::string a = line_of(30, 'a');
    EXPECT_FALSE(f.file->write(a));
    EXPECT_EQ(f.disk->content, a.substr(0, 10));
    EXPECT_EQ(f.file->size(), 10u);  // the counter follows the bytes on disk
    EXPECT_EQ(f.file->pending_bytes(), 20u);

    f.disk->space = -1;
    const std::string b = line_of(30, 'b');
    ASSERT_TRUE(f.file->write(b));
    EXPECT_EQ(f.disk->content, a + b);
}

// ---- The pending buffer's cap ----

TEST(LogFile, PendingBufferIsCappedAndDroppedLinesAreCounted) {
    Fixture f;
    f.disk->prefill(39990);
    ASSERT_TRUE(f.file->open());
    f.disk->fail_remove = true;  // every write now needs a rotation that fails

    // 1100 lines of 1000 bytes while the file cannot be written: 1048 fit in 1 MiB.
    std::vector<std::string> lines;
    for (int i = 0; i < 1100; ++i) {
        lines.push_back(line_of(1000, static_cast<char>('A' + i % 50)));
        EXPECT_FALSE(f.file->write(lines.back()));
        ASSERT_LE(f.file->pending_bytes(), kPendingLimit);
    }
    EXPECT_EQ(f.file->pending_bytes(), 1048u * 1000u);
    EXPECT_EQ(f.file->dropped_lines(), 1100u - 1048u);

    f.disk->fail_remove = false;
    lines.push_back(line_of(1000, '#'));
    ASSERT_TRUE(f.file->write(lines.back()));

    // A fresh file: the count of dropped lines, then the newest whole lines in order.
    const std::string note =
        "[2025-03-14][09:00:00][velquinor_platform::log][WARN] 53 log lines were dropped while the log file "
        "could "
        "not be written\n";
    std::string expected = note;
    for (std::size_t i = lines.size() - 1048; i < lines.size(); ++i) expected += lines[i];
    EXPECT_EQ(f.disk->content.size(), expected.size());
    EXPECT_TRUE(f.disk->content == expected);
    EXPECT_EQ(f.file->dropped_lines(), 0u);
    EXPECT_EQ(f.file->pending_bytes(), 0u);

    // The count is written once.
    ASSERT_TRUE(f.file->write(line_of(10, 'z')));
    EXPECT_EQ(f.disk->history.find(note), f.disk->history.rfind(note));
}

TEST(LogFile, DroppedCountGrowsUntilTheFileWorks) {
    Fixture f(100);
    ASSERT_TRUE(f.file->open());
    f.disk->space = 0;
    for (char tag : std::string("abc")) EXPECT_FALSE(f.file->write(line_of(40, tag)));
    EXPECT_EQ(f.file->dropped_lines(), 1u);

    EXPECT_FALSE(f.file->write(line_of(40, 'd')));  // still no space: the count grows
    EXPECT_EQ(f.file->dropped_lines(), 2u);

    f.disk->space = -1;
    ASSERT_TRUE(f.file->write(line_of(40, 'e')));
    EXPECT_NE(f.disk->content.find("] 3 log lines were dropped"), std::string::npos);
    EXPECT_TRUE(f.disk->content.ends_with(line_of(40, 'd') + line_of(40, 'e')));
}

TEST(LogFile, SingleLineLongerThanTheCapIsKeptWhole) {
    Fixture f(100);
    ASSERT_TRUE(f.file->open());
    f.disk->space = 0;
    EXPECT_FALSE(f.file->write(line_of(40, 'a')));
    const std::string big = line_of(500, 'b');
    EXPECT_FALSE(f.file->write(big));
    EXPECT_EQ(f.file->pending_bytes(), big.size());
    EXPECT_EQ(f.file->dropped_lines(), 1u);
}

}  // namespace
}  // namespace velquinor::core
