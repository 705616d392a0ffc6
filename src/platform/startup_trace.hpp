// Where the start-up's time goes: the moments the path from main() to the
// served boot page passes, written to the log as one debug line once the boot
// page has been served (what waits for the game, the tray and the update
// check, is not part of it and comes later). The times
// are milliseconds after the first moment; that one is also given on the
// monotonic clock, so a program that started the shell can place it.
#pragma once

#include <chrono>
#include <string_view>

namespace velquinor::platform::startup {

// The moment the report waits for.
inline constexpr std::string_view kBootPageServed = "boot page served";

// Records that `moment` (a string literal) has passed now; only the first time
// counts. Main thread only.
void mark(std::string_view moment) noexcept;

// Records that the first page load of the process has ended, finished or
// failed, and tells the log that start-up is over. Main thread only; later
// calls change nothing.
void first_page_ended() noexcept;

// Records that a top-level page load has ended, finished or failed; the
// first one also counts as first_page_ended(). Main thread only, once per
// load.
void page_load_ended() noexcept;

// Whether the window shows the game: the boot page is the window's first page
// load and hands over to the portal's, so the game is up when two page loads
// have ended. Any thread.
bool game_page_up() noexcept;

// Returns once the window shows the game, or after `limit`, whichever comes
// first. Any thread. Work that is not part of showing the game (the update
// check) waits here, so that it does not take the processor or memory from
// the engine while the game comes up.
void wait_for_game_page(std::chrono::milliseconds limit) noexcept;

}  // namespace velquinor::platform::startup
