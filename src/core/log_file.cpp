// The log file: the real file at its path, and the size counter, keep-one
// rotation and pending buffer on top of it.
#include "core/logger.hpp"

namespace velquinor::core {

std::unique_ptr<FileOps> make_file_ops(std::string path) {
    return platform::make_append_file(std::move(path));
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
