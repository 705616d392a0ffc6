// The web view inside a main window, as the window sees it. Which engine
// stands behind it is chosen by the file linked in: the shell links the
// WebView2 host, the window tests link an empty one.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/backend.hpp"
#include "result/result.hpp"

namespace velquinor::platform::win32 {

class WebViewHost {
public:
    virtual ~WebViewHost() = default;
    // Starts loading `url`; returns at once.
    virtual Result<void> navigate(std::string_view url) = 0;
    // Runs `source` in the bridge's script world of the top-level document.
    virtual Result<void> run_script(std::string source) = 0;
    // The view's place in the parent's client area, in physical pixels.
    virtual void set_bounds(const RECT& bounds) = 0;
    // Gives the view the keyboard focus.
    virtual void focus() = 0;
    // Shows or hides the view with its window (a hidden or minimised window's
    // view stops drawing).
    virtual void set_visible(bool visible) { (void)visible; }
    // The parent window moved on the screen.
    virtual void parent_moved() {}
    // Replaces the handler told when the engine's process behind the page
    // has gone away.
    virtual void on_process_end(WebProcessEndHandler handler) { (void)handler; }
    // Opens the engine's developer tools where the build has them.
    virtual Result<void> toggle_devtools() { return {}; }
};

// Makes the web view as a child of `parent`, filling it. Fails when the
// engine is missing or cannot start; the text says which, for the user. An
// engine may finish starting later, on the message loop; navigations wait
// for it, and a failure then ends the process as a failed start-up does.
Result<std::unique_ptr<WebViewHost>> make_webview_host(HWND parent, const WindowOptions& options,
                                                       const WebViewEnvironment& env);

}  // namespace velquinor::platform::win32
