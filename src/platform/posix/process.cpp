// The process on Linux.
#include "platform/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system.hpp"

extern char** environ;

namespace velquinor::platform {

namespace {}  // namespace

// The link the kernel keeps for the executable would still run a binary that
// has since been deleted, so it is resolved to the file name, which fails to
// start when the file is gone.
Result<std::string> executable_path() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return fail(fmt::format("cannot find the running executable: {}", std::strerror(errno)));
    std::string path(buf, static_cast<std::size_t>(n));
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted) && ::access(path.c_str(), F_OK) != 0)
        path.resize(path.size() - deleted.size());
    return path;
}

namespace {

// The arguments the process was started with, without the program name.
std::vector<std::string> current_arguments() {
    std::vector<std::string> args;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    bool first = true;
    while (std::getline(in, arg, '\0')) {
        if (!first) args.push_back(arg);
        first = false;
    }
    return args;
}

Result<void> start_process(const std::string& path, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The new process inherits the standard streams, nothing else of ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group and a clean signal mask: an independent process.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    pid_t pid = 0;
    std::vector<char*> env = environment_without(environ, own_environment_variables());
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), env.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(fmt::format("{}: {} (os error {})", path, std::strerror(rc), rc));
    return {};
}

}  // namespace

Result<void> start_this_program_again() {
    auto path = executable_path();
    if (!path) return Unexpected(path.error());
    return start_process(*path, current_arguments());
}

void set_environment_variable(const char* name, const char* value) { ::setenv(name, value, 1); }

}  // namespace velquinor::platform
