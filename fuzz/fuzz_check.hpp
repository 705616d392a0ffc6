// What the fuzz targets share: a failed property stops the run with the input
// and what went wrong, so libFuzzer saves the input as a crash.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace velquinor::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view input, const std::string& detail = {}) {
    std::fprintf(stderr, "%s\n  input (%zu bytes): %.*s\n  %s\n", what, input.size(),
                 static_cast<int>(std::min<std::size_t>(input.size(), 400)), input.data(), detail.c_str());
    std::abort();
}

inline void check(bool holds, const char* what, std::string_view input, const std::string& detail = {}) {
    if (!holds) fail(what, input, detail);
}

}  // namespace velquinor::fuzz
