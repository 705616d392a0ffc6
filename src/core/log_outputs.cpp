// The logger's outputs: standard output and standard error as whole-line
// streams, and the Logger that writes each record to standard output and the
// log file.
#include "core/logger.hpp"

namespace velquinor::core {

namespace {

void report_to_stderr(std::string_view text) {
    static StreamOutput stderr_output(2);
    stderr_output.write(text);
}

}  // namespace

// ---- StreamOutput ----

void StreamOutput::write(std::string_view bytes) noexcept {
    // One write call per line where the stream takes it; the lock keeps
    // another thread's line out of the middle of a partial one.
    std::lock_guard lock(mutex_);
    platform::write_to_stream(fd_, bytes);
}

// ---- Logger ----

Logger::Logger(Clock clock, std::unique_ptr<FileOps> file, int stdout_fd, Report report)
    : clock_(std::move(clock)),
      stdout_(stdout_fd),
      file_(std::move(file), clock_),
      report_(report ? std::move(report) : Report(report_to_stderr)) {}

Result<void> Logger::open() {
    std::lock_guard lock(file_mutex_);
    return file_.open();
}

void Logger::write(platform::Level level, std::string_view target, std::string_view message) noexcept {
    try {
        // One time stamp, one line, the same bytes to both outputs.
        const std::string line = format_line(clock_(), level, target, message);
        stdout_.write(line);
        Result<void> written;
        {
            std::lock_guard lock(file_mutex_);
            written = file_.write(line);
        }
        if (!written) report_(fmt::format("{}; the line stays pending: {}", written.error().text, line));
    } catch (...) {
        // Only allocation can fail here; losing a record must not end the process.
    }
}

void Logger::startup_finished() noexcept {
    std::lock_guard lock(file_mutex_);
    file_.end_startup_record();
}

}  // namespace velquinor::core
