/*
 * Finds the user's base folders from environment variables, creates folder paths, and tests
 * whether a folder is private to this user. The lookups only build strings and never touch the
 * disk, so a returned folder may not exist. create_private_dirs accepts an existing folder
 * whatever its owner or mode if it can be written and entered; check_private_folder is stricter
 * and creates nothing.
 */
#include "platform/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velquinor::platform {

namespace {

// An XDG base folder: the variable when it holds an absolute path, else $HOME + fallback.
Result<std::string> xdg_dir(const char* variable, const char* fallback) {
    // An empty or relative value counts as unset: "data" is skipped and HOME is used instead.
    if (const char* v = std::getenv(variable); v && v[0] == '/') return std::string(v);
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return fail(fmt::format("neither {} nor HOME names a folder", variable));
    return std::string(home) + fallback;
}

}  // namespace

Result<std::string> user_data_dir() { return xdg_dir("XDG_DATA_HOME", "/.local/share"); }

Result<std::string> user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", "/.cache"); }

Result<std::string> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", "/.config"); }

Result<std::string> user_executable_dir() { return xdg_dir("XDG_BIN_HOME", "/.local/bin"); }

Result<std::string> home_dir() {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return fail("HOME names no folder");
    return std::string(home);
}

Result<void> create_private_dirs(const std::string& path) {
    if (path.empty()) return fail("empty folder path");
    // Walk the path from its root, creating each missing component.
    for (std::size_t pos = 1;; ++pos) {
        // The search starts at 1, so a leading slash never yields an empty part: "/a/b" makes
        // "/a", then, with no slash left, the whole path.
        pos = path.find('/', pos);
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(fmt::format("cannot create folder {}: {}", part, std::strerror(errno)));
        if (pos == std::string::npos) break;
    }
    // mkdir also reports EEXIST for a plain file, so the final path still has to prove it is a
    // folder.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(fmt::format("cannot use folder {}: {}", path, std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) return fail(fmt::format("cannot use folder {}: not a folder", path));
    if (::access(path.c_str(), W_OK | X_OK) != 0)
        return fail(fmt::format("cannot write to folder {}: {}", path, std::strerror(errno)));
    return {};
}

Result<void> check_private_folder(const std::string& path) {
    // Without trailing slashes, so that O_NOFOLLOW applies to the folder itself.
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (name.empty() || name.front() != '/') return fail(fmt::format("{}: not an absolute path", path));
    // The checks are made on the opened folder, so they describe what was
    // opened and not whatever the name points to a moment later.
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (error == ENOENT) return fail(fmt::format("{}: no such folder", path));
        // With O_DIRECTORY a link can also fail as ENOTDIR, so this is asked before that case; the
        // open's error was saved because lstat may overwrite errno.
        if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return fail(fmt::format("{}: a symbolic link", path));
        if (error == ENOTDIR) return fail(fmt::format("{}: not a folder", path));
        return fail(fmt::format("{}: {}", path, std::strerror(error)));
    }
    struct stat st {};
    const int got = ::fstat(fd, &st);
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (got != 0) return fail(fmt::format("{}: {}", path, std::strerror(error)));
    if (st.st_uid != ::geteuid())
        return fail(
            fmt::format("{}: owned by uid {}, not by this user (uid {})", path, st.st_uid, ::geteuid()));
    // Any group or other bit refuses the folder: 0750 & 077 leaves 050, while 0700 leaves 0.
    if ((st.st_mode & 077) != 0)
        return fail(fmt::format("{}: open to other users (mode {:04o})", path, st.st_mode & 07777));
    return {};
}

}  // namespace velquinor::platform
