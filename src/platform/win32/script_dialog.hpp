// The shell's own dialog for a page's alert, confirm and prompt: titled with
// the product's name, never with the page's address, modal to the game
// window, with Turkish buttons.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace velquinor::platform::win32 {

enum class ScriptDialog { Alert, Confirm, Prompt };

// Shows the dialog over `owner` and waits for the player. The answer is
// nullopt when the player cancelled; otherwise the text typed (prompt) or "".
std::optional<std::wstring> show_script_dialog(HWND owner, ScriptDialog kind, std::wstring_view title,
                                               std::wstring_view message, std::wstring_view default_text);

}  // namespace velquinor::platform::win32
