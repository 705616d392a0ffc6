// The logger: every record of the process becomes one line
//
//     [2025-03-14][09:05:07][velquinor_lib][INFO] sistem tepsisi kuruldu
//
// (UTC, "\n" at the end) written to standard output and to a size-limited log
// file that starts afresh when a line would take it past 40000 bytes. A
// message longer than 4096 bytes is cut, with a note of how much was cut, so
// no single record (a page's 8 MiB address, say) can fill the file; and the
// fresh file begins with this run's start-up lines again, so no amount of
// later lines can rotate them away.
//
// The pieces are separate so each can be tested on its own: format_line builds
// a line, LogFile keeps the file with its size counter and pending buffer on
// top of a small FileOps interface, Logger writes a line to both outputs, and
// LoggerFacility finds the file's place and installs the Logger at start-up.
#pragma once

#include <fmt/format.h>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "platform/log.hpp"
#include "platform/system.hpp"
#include "result/result.hpp"

namespace velquinor::core {

// Largest size the log file reaches, unless a single longer line is written
// into an empty file.
inline constexpr std::uint64_t kLogFileLimit = 40000;
// Most bytes of a message that reach a line. Longer than any address a player
// meets (the longest real ones, sign-in redirects with their tokens, stay
// within 2-3 KiB) or any error text, and short enough that a file holds many
// such lines.
inline constexpr std::size_t kMessageLimit = 4096;
// Most bytes of the start-up lines carried to the top of a fresh file: room
// for a start-up's lines with the toolkit's debug lines among them, and the
// update check's outcome after them.
inline constexpr std::size_t kStartupRecordLimit = 8192;
// Most bytes kept waiting while the file cannot be written; beyond it the
// oldest whole lines are dropped (and counted).
inline constexpr std::size_t kPendingLimit = 1024 * 1024;

using Clock = std::function<std::chrono::system_clock::time_point()>;
std::chrono::system_clock::time_point system_now() noexcept;

// "[" date "][" time "][" target "][" level "] " message "\n", date and time in UTC.
// A message longer than kMessageLimit keeps its first bytes up to the limit
// (backing off to the start of a UTF-8 sequence, so none is split) followed by
// "… [+N bytes cut]".
std::string format_line(std::chrono::system_clock::time_point when, platform::Level level,
                        std::string_view target, std::string_view message);

// The operations the log file needs: the real file (platform/system.hpp), or
// a test's, which can make any of them fail.
using FileOps = platform::AppendFile;

// The real file at `path`, created with mode 0600.
std::unique_ptr<FileOps> make_file_ops(std::string path);

// The log file: size counter, keep-one rotation and the pending buffer.
// Not thread-safe; Logger serialises the calls.
//
// The start-up record is the first lines this process writes, whole, in
// order, while they all fit in `startup_limit` bytes and until
// end_startup_record(): the first line that does not fit, the first write
// that fails, or the end of start-up closes it. A rotation writes it at the
// top of the fresh file, in front of the line that caused the rotation.
class LogFile {
public:
    LogFile(std::unique_ptr<FileOps> ops, Clock clock, std::uint64_t limit = kLogFileLimit,
            std::size_t pending_limit = kPendingLimit, std::size_t startup_limit = kStartupRecordLimit);

    // Start-up: opens the file, rotating it first when it has reached the limit.
    // Fails only when the file cannot be opened; a file that cannot be deleted
    // stays closed and the next write retries.
    Result<void> open();

    // Writes `line` (with its "\n") behind whatever is still pending. On failure
    // the bytes stay pending and go out in front of the next line.
    Result<void> write(std::string_view line);

    std::uint64_t size() const noexcept { return size_; }
    std::size_t pending_bytes() const noexcept { return pending_.size() - head_; }
    std::uint64_t dropped_lines() const noexcept { return dropped_; }

    // Start-up is over: lines written from now on are not carried over.
    void end_startup_record() noexcept { recording_ = false; }
    const std::string& startup_record() const noexcept { return startup_; }

private:
    Result<void> open_file();
    Result<void> rotate();
    Result<void> write_pending();
    void add_pending(std::string_view line);
    void consume_pending(std::size_t bytes);
    Result<void> write_dropped_note();

    std::unique_ptr<FileOps> ops_;
    Clock clock_;
    std::uint64_t limit_;
    std::size_t pending_limit_;
    std::size_t startup_limit_;

    bool open_ = false;
    std::uint64_t size_ = 0;
    // Pending bytes are pending_[head_..]; records_ holds the size of each
    // line in it (the first may have lost its front to a partial write).
    std::string pending_;
    std::size_t head_ = 0;
    std::deque<std::size_t> records_;
    std::uint64_t dropped_ = 0;

    std::string startup_;
    bool recording_ = true;
};

// A stream output (standard output, standard error): each write is one whole
// line under the stream's lock; failures of any kind are ignored, and a pipe
// without a reader raises no SIGPIPE.
class StreamOutput {
public:
    explicit StreamOutput(int fd) noexcept : fd_(fd) {}
    void write(std::string_view bytes) noexcept;

private:
    int fd_;
    std::mutex mutex_;
};

class Logger final : public platform::LogSink {
public:
    using Report = std::function<void(std::string_view)>;

    // `report` receives a text for standard error when a line cannot reach the
    // file; by default it goes to descriptor 2.
    Logger(Clock clock, std::unique_ptr<FileOps> file, int stdout_fd = 1, Report report = {});

    Result<void> open();
    void write(platform::Level level, std::string_view target, std::string_view message) noexcept override;
    void startup_finished() noexcept override;

private:
    Clock clock_;
    StreamOutput stdout_;
    std::mutex file_mutex_;
    LogFile file_;
    Report report_;
};

// The facility registered as "log".
class LoggerFacility final : public platform::Facility {
public:
    explicit LoggerFacility(Clock clock = system_now, int stdout_fd = 1);

    std::string_view name() const noexcept override { return "log"; }
    Result<void> initialise(platform::AppHandle& app, const nlohmann::json& settings) override;

    // The work of initialise: <user data>/<identifier>/logs/<product>.log,
    // folders 0700, file 0600; installs the logger as the process-wide sink.
    Result<void> start(const std::string& identifier, const std::string& product_name);

    // Where the file is, once started.
    const std::string& file_path() const noexcept { return path_; }

private:
    Clock clock_;
    int stdout_fd_;
    std::string path_;
    std::shared_ptr<Logger> logger_;
};

}  // namespace velquinor::core
