// The logger's outputs: standard output and standard error as whole-line
// streams, and the Logger that writes each record to standard output and the
// log file.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "core/logger.hpp"

namespace velquinor::core {

namespace {

// Writes all of `bytes` to `fd`, giving up at the first error. A pipe whose
// reader is gone would raise SIGPIPE and end the process: the signal is
// blocked for this thread during the write and the one the write raised is
// taken off again, so no process-wide disposition changes (children started
// later keep the default).
void write_all(int fd, std::string_view bytes) noexcept {
    const int saved_errno = errno;
    sigset_t pipe_set;
    sigset_t old_mask;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
    // A SIGPIPE already waiting is not ours to take. One can only be waiting
    // if this thread had it blocked before: otherwise it would have arrived.
    bool was_pending = false;
    if (sigismember(&old_mask, SIGPIPE) == 1) {
        sigset_t pending;
        was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }

    bool broken_pipe = false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            broken_pipe = n < 0 && errno == EPIPE;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }

    if (broken_pipe && !was_pending) {
        const timespec no_wait{};
        while (::sigtimedwait(&pipe_set, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = saved_errno;
}

void report_to_stderr(std::string_view text) {
    static StreamOutput stderr_output(STDERR_FILENO);
    stderr_output.write(text);
}

}  // namespace

// ---- StreamOutput ----

void StreamOutput::write(std::string_view bytes) noexcept {
    // One write call per line where the stream takes it; the lock keeps
    // another thread's line out of the middle of a partial one.
    std::lock_guard lock(mutex_);
    write_all(fd_, bytes);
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
