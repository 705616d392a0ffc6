#pragma once

namespace velquinor::core {

// Points every closed one of descriptors 0, 1 and 2 at /dev/null, so that no
// file opened later (the log file) takes the number of a standard stream and
// receives what is meant for it. Call first thing, before anything opens a file.
void guard_standard_streams() noexcept;

}  // namespace velquinor::core
