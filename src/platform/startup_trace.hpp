// Where the start-up's time goes: the moments the path from main() to the
// served boot page passes, written to the log as one debug line once the boot
// page has been served and the tray is settled (built or given up). The times
// are milliseconds after the first moment; that one is also given on the
// monotonic clock, so a program that started the shell can place it.
#pragma once

#include <string_view>

namespace velquinor::platform::startup {

// Names of the moments the report waits for.
inline constexpr std::string_view kBootPageServed = "boot page served";
inline constexpr std::string_view kTraySettled = "tray settled";

// Records that `moment` (a string literal) has passed now; only the first time
// counts. Main thread only.
void mark(std::string_view moment) noexcept;

}  // namespace velquinor::platform::startup
