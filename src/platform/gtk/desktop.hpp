// Desktop services the GTK backend provides beyond windows.
#pragma once

#include <string>
#include <string_view>

#include "result/result.hpp"

namespace velquinor::platform {

// Hands `url` to the desktop's default handler for its scheme, as one argument
// and never through a shell. Returns at once: the handler is looked up and
// started in the background, and not waited for.
Result<void> open_with_default_handler(std::string_view url);

// Shows a desktop notification.
Result<void> show_notification(std::string_view app_id, std::string_view title, std::string_view body);

// The user's folder of this kind ("desktop", "documents", "downloads",
// "pictures", "music", "videos"), as the desktop names it; an error when the
// system has none.
Result<std::string> user_special_dir(std::string_view kind);

// Starts the check whether the web engine's process sandbox can start on this
// system, in a child process, without waiting for it. Main thread only.
void start_web_sandbox_probe();

// The check's answer, waiting for it (and starting it, if nobody did).
// Main thread only.
Result<void> probe_web_sandbox();

}  // namespace velquinor::platform
