#include "core/std_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velquinor::core {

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

}  // namespace velquinor::core
