// The system seam on Linux.
#include "platform/system.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

namespace velquinor::platform {

namespace {

std::string errno_text(int error) {
    char buffer[128];
    return ::strerror_r(error, buffer, sizeof buffer);  // the GNU form returns the text
}

}  // namespace

Result<void> fill_random(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("the system gave no random numbers: " + errno_text(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

SystemInfo describe_system() {
    SystemInfo info{.platform = "linux",
                    .version = "",
                    .kind = "Linux",
                    .arch = "",
                    .family = "unix",
                    .eol = "\n",
                    .exe_extension = ""};
    utsname u{};
    if (::uname(&u) == 0) {
        info.version = u.release;
        info.arch = u.machine;
    }
    return info;
}

void lower_thread_priority() noexcept {
    // A niceness of 10 for this thread alone (Linux gives each thread its own).
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

// A pipe whose reader is gone would raise SIGPIPE and end the process: the
// signal is blocked for this thread during the write and the one the write
// raised is taken off again, so no process-wide disposition changes (children
// started later keep the default).
void write_to_stream(int fd, std::string_view bytes) noexcept {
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

void guard_standard_streams() noexcept {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int null_fd = ::open("/dev/null", O_RDWR | O_NOCTTY);
        // Without /dev/null (a bare container), any descriptor that keeps the
        // number taken will do: writes to a path descriptor fail harmlessly.
        if (null_fd < 0) null_fd = ::open("/", O_PATH);
        if (null_fd < 0) return;
        // The lowest free number is normally `fd` itself.
        if (null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

[[noreturn]] void block_thread_forever() noexcept {
    for (;;) ::pause();
}

Result<std::vector<std::uint8_t>> read_regular_file(const std::string& path, std::size_t max_bytes) {
    // Not blocking on a FIFO or a device before it is known to be a file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail("cannot open " + path + ": " + errno_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("cannot read " + path + ": " + errno_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(path + " is not a regular file");
    const std::string too_large = path + " is larger than " + std::to_string(max_bytes) + " bytes";
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(too_large);
    std::vector<std::uint8_t> bytes(max_bytes + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot read " + path + ": " + errno_text(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The file may have grown since it was measured.
    if (got > max_bytes) return fail(too_large);
    bytes.resize(got);
    bytes.shrink_to_fit();
    return bytes;
}

namespace {

class PosixAppendFile final : public AppendFile {
public:
    explicit PosixAppendFile(std::string path) : path_(std::move(path)) {}
    ~PosixAppendFile() override { close(); }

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

std::unique_ptr<AppendFile> make_append_file(std::string path) {
    return std::make_unique<PosixAppendFile>(std::move(path));
}

}  // namespace velquinor::platform
