// Setting and clearing environment variables in tests, on both systems.
#pragma once

#include <cstdlib>

namespace velquinor::testing_env {

inline void set(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

inline void unset(const char* name) {
#ifdef _WIN32
    ::_putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

}  // namespace velquinor::testing_env
