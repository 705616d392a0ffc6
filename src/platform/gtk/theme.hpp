// The toolkit's theme, loaded once the game is up rather than while it starts.
//
// Until a menu opens, the shell's window shows nothing of the toolkit's own:
// a black window and the web view. Parsing the desktop's theme (about 20 ms
// for Adwaita on a small machine) before the first page load would only hold
// back the web engine's start, so the toolkit starts on an empty theme of the
// shell's and takes the desktop's theme later: when the game's page is up, a
// few seconds after the start at the latest, and at once when anything of
// the toolkit's own is about to show (a menu, a tooltip, a script's dialog, a
// select's list, a file or colour chooser, a page's menu bar). The desktop's
// own settings (its theme's name, a dark preference) are read as ever
// meanwhile; only the style sheet waits.
#pragma once

namespace velquinor::platform::gtk {

// Before the toolkit starts: makes it start on the empty theme.
void start_on_empty_theme() noexcept;

// Right after the toolkit has started, on the main thread: the empty theme is
// taken, and the environment is put back as it was, so that no process the
// shell starts inherits it.
void empty_theme_taken() noexcept;

// Gives the toolkit the desktop's theme, unless it has it already. Main
// thread; cheap after the first call.
void load_desktop_theme() noexcept;

}  // namespace velquinor::platform::gtk
