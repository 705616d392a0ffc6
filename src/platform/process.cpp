// The process's own environment variables; the rest is per system
// (posix/process.cpp, win32/process.cpp).
#include "platform/process.hpp"

#include <algorithm>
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

}  // namespace velquinor::platform
