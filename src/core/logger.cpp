#include "core/logger.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/paths.hpp"

namespace velquinor::core {

namespace {

std::string errno_text(int error) {
    char buffer[128];
    return ::strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
}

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

class PosixFile final : public FileOps {
public:
    explicit PosixFile(std::string path) : path_(std::move(path)) {}
    ~PosixFile() override { close(); }

    Result<std::uint64_t> open() override {
        close();
        // O_NONBLOCK: a FIFO put in the file's place must not hang start-up.
        // O_NOFOLLOW: a symbolic link in the file's place is refused, so the
        // log never writes to (or changes the mode of) a file it points at.
        const int fd = ::open(path_.c_str(),
                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0600);
        if (fd < 0) {
            const int error = errno;
            if (error == ELOOP)
                return fail(fmt::format("cannot open the log file {}: it is a symbolic link", path_));
            return fail(fmt::format("cannot open the log file {}: {}", path_, errno_text(error)));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int error = errno;
            ::close(fd);
            return fail(fmt::format("cannot open the log file {}: {}", path_, errno_text(error)));
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd);
            return fail(fmt::format("cannot open the log file {}: not a regular file", path_));
        }
        // A second name for the file would be another way to reach what it
        // records, and its mode would be changed below: refused as well.
        if (st.st_nlink > 1) {
            ::close(fd);
            return fail(fmt::format("cannot open the log file {}: it has more than one hard link", path_));
        }
        // The file records the addresses the player was kept from: the owner's alone.
        if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
        ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
        fd_ = fd;
        return static_cast<std::uint64_t>(st.st_size);
    }

    Written append(std::string_view bytes) override {
        Written written;
        if (fd_ < 0) {
            written.error = Error{fmt::format("cannot write to the log file {}: not open", path_)};
            return written;
        }
        while (written.bytes < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + written.bytes, bytes.size() - written.bytes);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int error = n < 0 ? errno : ENOSPC;
                written.error =
                    Error{fmt::format("cannot write to the log file {}: {}", path_, errno_text(error))};
                break;
            }
            written.bytes += static_cast<std::size_t>(n);
        }
        return written;
    }

    void close() noexcept override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    Result<void> remove() override {
        // Already gone is as good as deleted.
        if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
            return fail(fmt::format("cannot delete the log file {}: {}", path_, errno_text(errno)));
        return {};
    }

private:
    std::string path_;
    int fd_ = -1;
};

void report_to_stderr(std::string_view text) {
    static StreamOutput stderr_output(STDERR_FILENO);
    stderr_output.write(text);
}

}  // namespace

std::chrono::system_clock::time_point system_now() noexcept { return std::chrono::system_clock::now(); }

std::string format_line(std::chrono::system_clock::time_point when, platform::Level level,
                        std::string_view target, std::string_view message) {
    // Civil date and time of the UTC instant: no time zone is consulted.
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(when - day)};
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(), target,
                       platform::level_name(level), message);
}

std::unique_ptr<FileOps> make_file_ops(std::string path) {
    return std::make_unique<PosixFile>(std::move(path));
}

// ---- LogFile ----

LogFile::LogFile(std::unique_ptr<FileOps> ops, Clock clock, std::uint64_t limit, std::size_t pending_limit)
    : ops_(std::move(ops)), clock_(std::move(clock)), limit_(limit), pending_limit_(pending_limit) {}

Result<void> LogFile::open_file() {
    auto size = ops_->open();
    if (!size) return std::unexpected(size.error());
    open_ = true;
    size_ = *size;
    return {};
}

Result<void> LogFile::rotate() {
    // 1. Close the file.
    ops_->close();
    open_ = false;
    // 2. Delete it.
    if (auto removed = ops_->remove(); !removed) return removed;
    // 3. Open it again: new and empty, so the size counter starts from 0.
    return open_file();
}

Result<void> LogFile::open() {
    // Open for appending (creating it) and take its size as the size counter.
    if (auto opened = open_file(); !opened) return opened;
    // A file that has reached the limit is rotated before anything is written.
    if (size_ >= limit_) {
        ops_->close();
        open_ = false;
        // One that cannot be deleted now (another program holds it) does not
        // stop start-up: it stays closed and the next write tries again.
        if (!ops_->remove()) return {};
        return open_file();
    }
    return {};
}

Result<void> LogFile::write(std::string_view line) {
    // 1. Append the line to the pending buffer.
    add_pending(line);

    // 2. Open the file if it is not open.
    if (!open_) {
        if (auto opened = open_file(); !opened) return opened;
    }

    // Lines dropped while the file could not be written are counted in a line
    // of their own, in front of what is still pending.
    const std::string note =
        dropped_ == 0
            ? std::string()
            : format_line(
                  clock_(), platform::Level::Warn, platform::target::log,
                  fmt::format("{} log lines were dropped while the log file could not be written", dropped_));

    // 3. Rotate when the bytes would take a non-empty file past the limit.
    if (size_ != 0 && size_ + note.size() + pending_bytes() > limit_) {
        if (auto rotated = rotate(); !rotated) return rotated;
    }

    // 4. Write the whole pending buffer, count it and empty the buffer. Bytes a
    //    failing write did get out are counted and leave the buffer too.
    if (!note.empty()) {
        const FileOps::Written written = ops_->append(note);
        size_ += written.bytes;
        if (written.error) return std::unexpected(*written.error);
        dropped_ = 0;
    }
    const FileOps::Written written = ops_->append(std::string_view(pending_).substr(head_));
    size_ += written.bytes;
    consume_pending(written.bytes);
    if (written.error) return std::unexpected(*written.error);
    return {};
}

void LogFile::add_pending(std::string_view line) {
    if (line.empty()) return;
    pending_.append(line);
    records_.push_back(line.size());
    // Over the cap, the oldest whole lines go; the newest line always stays.
    while (pending_bytes() > pending_limit_ && records_.size() > 1) {
        head_ += records_.front();
        records_.pop_front();
        ++dropped_;
    }
    if (head_ > pending_.size() / 2) {
        pending_.erase(0, head_);
        head_ = 0;
    }
}

void LogFile::consume_pending(std::size_t bytes) {
    head_ += bytes;
    while (bytes > 0 && !records_.empty()) {
        if (records_.front() <= bytes) {
            bytes -= records_.front();
            records_.pop_front();
        } else {
            records_.front() -= bytes;
            bytes = 0;
        }
    }
    if (records_.empty()) {
        pending_.clear();
        head_ = 0;
    } else if (head_ > pending_.size() / 2) {
        pending_.erase(0, head_);
        head_ = 0;
    }
}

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

// ---- LoggerFacility ----

LoggerFacility::LoggerFacility(Clock clock, int stdout_fd)
    : clock_(std::move(clock)), stdout_fd_(stdout_fd) {}

Result<void> LoggerFacility::initialise(platform::AppHandle& app, const nlohmann::json&) {
    return start(app.context().identifier, app.context().product_name);
}

Result<void> LoggerFacility::start(const std::string& identifier, const std::string& product_name) {
    // 1. The user's data folder, and the log folder in it.
    auto data = platform::user_data_dir();
    if (!data) return fail(fmt::format("cannot find the user's data folder: {}", data.error().text));
    const std::string folder = *data + "/" + identifier + "/logs";
    // 2. Create it with any missing parents.
    if (auto made = platform::create_private_dirs(folder); !made)
        return fail(fmt::format("cannot create the log folder: {}", made.error().text));
    // 3. and 4. Open the file, rotating it when it has reached the limit.
    path_ = folder + "/" + product_name + ".log";
    auto logger = std::make_shared<Logger>(clock_, make_file_ops(path_), stdout_fd_);
    if (auto opened = logger->open(); !opened) return opened;
    logger_ = logger;
    platform::install_log_sink(std::move(logger));
    return {};
}

}  // namespace velquinor::core
