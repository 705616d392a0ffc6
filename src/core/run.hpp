#pragma once

namespace velquinor {

// Assembles the shell and runs it; the process ends inside.
[[noreturn]] void run();

}  // namespace velquinor
