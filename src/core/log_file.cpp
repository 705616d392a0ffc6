// The log file: the real file at its path, and the size counter, keep-one
// rotation and pending buffer on top of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/logger.hpp"

namespace velquinor::core {

namespace {

std::string errno_text(int error) {
    char buffer[128];
    return ::strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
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
        const int fd =
            ::open(path_.c_str(),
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

}  // namespace

std::unique_ptr<FileOps> make_file_ops(std::string path) {
    return std::make_unique<PosixFile>(std::move(path));
}

// ---- LogFile ----

LogFile::LogFile(std::unique_ptr<FileOps> ops, Clock clock, std::uint64_t limit, std::size_t pending_limit,
                 std::size_t startup_limit)
    : ops_(std::move(ops)),
      clock_(std::move(clock)),
      limit_(limit),
      pending_limit_(pending_limit),
      startup_limit_(startup_limit) {}

Result<void> LogFile::open_file() {
    auto size = ops_->open();
    if (!size) return Unexpected(size.error());
    open_ = true;
    size_ = *size;
    return {};
}

Result<void> LogFile::rotate() {
    // Close the file.
    ops_->close();
    open_ = false;
    // Delete it.
    if (auto removed = ops_->remove(); !removed) return removed;
    // Open it again: new and empty, so the size counter starts from 0.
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
    // Append the line to the pending buffer.
    add_pending(line);
    const std::size_t before = startup_.size();
    auto written = write_pending();
    // The start-up record is a run of whole lines in the order written: it
    // ends at the first line that cannot go out at once or does not fit.
    if (!written || !recording_ || before + line.size() > startup_limit_)
        recording_ = false;
    else
        startup_.append(line);
    return written;
}

Result<void> LogFile::write_pending() {
    // Open the file if it is not open.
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

    // Rotate when the bytes would take a non-empty file past the limit. The
    // fresh file starts with this run's start-up lines.
    if (size_ != 0 && size_ + note.size() + pending_bytes() > limit_) {
        if (auto rotated = rotate(); !rotated) return rotated;
        if (!startup_.empty()) {
            const FileOps::Written written = ops_->append(startup_);
            size_ += written.bytes;
            if (written.error) return Unexpected(*written.error);
        }
    }

    // Write the whole pending buffer, count it and empty the buffer. Bytes a
    // failing write did get out are counted and leave the buffer too.
    if (!note.empty()) {
        const FileOps::Written written = ops_->append(note);
        size_ += written.bytes;
        if (written.error) return Unexpected(*written.error);
        dropped_ = 0;
    }
    const FileOps::Written written = ops_->append(std::string_view(pending_).substr(head_));
    size_ += written.bytes;
    consume_pending(written.bytes);
    if (written.error) return Unexpected(*written.error);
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

}  // namespace velquinor::core
