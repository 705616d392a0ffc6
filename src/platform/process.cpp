// The process's own environment variables; the rest is per system
// (posix/process.cpp, win32/process.cpp).
#include "platform/process.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/system.hpp"

namespace velquinor::platform {

namespace {

std::vector<std::string>& own_variables() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

void set_own_environment_variable(const char* name, const char* value) {
    if (std::getenv(name)) return;
    set_environment_variable(name, value);
    own_variables().emplace_back(name);
}

const std::vector<std::string>& own_environment_variables() noexcept { return own_variables(); }

std::vector<char*> environment_without(char* const* environment, const std::vector<std::string>& names) {
    std::vector<char*> kept;
    for (char* const* entry = environment; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        if (std::ranges::find(names, name) == names.end()) kept.push_back(*entry);
    }
    kept.push_back(nullptr);
    return kept;
}

// Writes a report to standard error without going through the logger.
void report_to_stderr(std::string_view text) noexcept {
    std::string line(text);
    line += '\n';
    write_to_stream(2, line);
}

// Ends the process at once: no static destructors, so threads still inside a
// library (an update request) cannot crash the way out.
[[noreturn]] void end_process(int status) noexcept {
    std::fflush(stdout);
    std::_Exit(status);
}

}  // namespace velquinor::platform
