// The process itself: how it ends, how it reports without the logger, and how
// it starts a new instance of itself for a restart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace velquinor::platform {

// Writes `text` and a line feed to standard error without going through the logger.
void report_to_stderr(std::string_view text) noexcept;

// Ends the process at once: no static destructors, so threads still inside a
// library (an update request in libcurl) cannot crash the way out.
[[noreturn]] void end_process(int status) noexcept;

// Sets `name` to `value` in this process's environment, unless it is set
// already. The variable is for this process and the helper processes its
// libraries start (the web engine's); the programs the shell starts itself
// (itself again, a link's handler) get their environment without it, so a
// restarted shell decides afresh and other programs are not steered by it.
// Main thread only, before any other thread exists.
void set_own_environment_variable(const char* name, const char* value);

// The names set by set_own_environment_variable, in order.
const std::vector<std::string>& own_environment_variables() noexcept;

// The entries of `environment` (NAME=VALUE, ended by a null pointer) without
// those for `names`; the result is ended by a null pointer too.
std::vector<char*> environment_without(char* const* environment, const std::vector<std::string>& names);

// The running executable's full path.
Result<std::string> executable_path();

// Starts the running executable again, with the same arguments, as an
// independent process (own process group, default signals, only the standard
// streams inherited). Does not wait for it.
Result<void> start_this_program_again();

}  // namespace velquinor::platform
