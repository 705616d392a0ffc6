// The process itself: how it ends, how it reports without the logger, and how
// it starts a new instance of itself for a restart.
#pragma once

#include <string_view>

#include "result/result.hpp"

namespace velquinor::platform {

// Writes `text` and a line feed to standard error without going through the logger.
void report_to_stderr(std::string_view text) noexcept;

// Ends the process at once: no static destructors, so threads still inside a
// library (an update request in libcurl) cannot crash the way out.
[[noreturn]] void end_process(int status) noexcept;

// Starts the running executable again, with the same arguments, as an
// independent process (own process group, default signals, only the standard
// streams inherited). Does not wait for it.
Result<void> start_this_program_again();

}  // namespace velquinor::platform
