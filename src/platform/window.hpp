// A native window with one embedded web view, found by its label.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/navigation_gate.hpp"
#include "platform/tray.hpp"
#include "result/result.hpp"

namespace velquinor::platform {

// Handed to the close-request handler; prevent() keeps the window open.
// The label of the application's main window, by which every handler finds it.
inline constexpr std::string_view kMainWindowLabel = "main";

class CloseRequest {
public:
    void prevent() noexcept { prevented_ = true; }
    bool prevented() const noexcept { return prevented_; }

private:
    bool prevented_ = false;
};

using CloseRequestHandler = std::function<void(CloseRequest&)>;

// Why the web engine's process behind a window's page went away. The window
// itself stays; it shows nothing until it is navigated again.
enum class WebProcessEnd {
    Crashed,       // ended by a fault or a signal from outside
    MemoryLimit,   // ended by the engine for using too much memory
    Unresponsive,  // stopped answering and was ended by the window
    Ended,         // ended on request
};

using WebProcessEndHandler = std::function<void(WebProcessEnd)>;

// How long a web process may go without answering before the window ends it.
inline constexpr int kUnresponsiveLimitSeconds = 10;

// Something that happened to a window, which pages can listen to.
struct WindowEvent {
    enum class Kind { Focused, Blurred, Resized, ScaleChanged, ThemeChanged, CloseRequested };
    Kind kind;
    int width = 0;  // Resized: the inner size in physical pixels
    int height = 0;
    double scale = 1;   // ScaleChanged
    std::string theme;  // ThemeChanged: "dark" or "light"
};
using WindowEventHandler = std::function<void(const WindowEvent&)>;

struct WindowOptions {
    std::string label;
    std::string url;  // first navigation
    std::string title;
    int width = 800;  // inner size in logical pixels
    int height = 600;
    bool fullscreen = false;
    bool decorations = true;
    NavigationRule navigation;  // empty: every navigation is allowed
    WindowEventHandler events;  // may be empty
    // The window downloads nothing: every download a page starts is cancelled
    // before anything is written, and reported here with its URL.
    std::function<void(std::string_view url)> download_cancelled;
};

class Window {
public:
    virtual ~Window() = default;

    virtual std::string_view label() const noexcept = 0;

    virtual Result<void> show() = 0;
    virtual Result<void> hide() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<void> set_fullscreen(bool on) = 0;
    virtual Result<bool> is_visible() = 0;
    // Queries pages may make; a window that cannot tell answers an error.
    virtual Result<std::string> title() { return fail("not supported by this window"); }
    virtual Result<bool> is_focused() { return fail("not supported by this window"); }
    virtual Result<bool> is_decorated() { return fail("not supported by this window"); }
    virtual Result<bool> is_maximized() { return fail("not supported by this window"); }
    virtual Result<bool> is_minimized() { return fail("not supported by this window"); }
    // Starts a navigation of the web view; it passes the navigation hook like any other.
    virtual Result<void> navigate(std::string_view url) = 0;

    // Runs `source` in the bridge world of the window's top-level document.
    virtual Result<void> run_bridge_script(std::string source) {
        (void)source;
        return fail("this window has no page bridge");
    }

    // Pages' menus in the window. `chosen` gets the identifier of the entry the
    // player chooses, on the loop's thread.
    using MenuChosen = std::function<void(const std::string& id)>;
    // Shows `menu` as the window's menu bar above the page, in place of the
    // one it had; nullopt takes the bar away.
    virtual Result<void> set_menu_bar(std::optional<Menu> menu, MenuChosen chosen) {
        (void)menu;
        (void)chosen;
        return fail("this window has no menu bar");
    }
    // Opens `menu` at the pointer over the window; returns at once.
    virtual Result<void> popup_menu(const Menu& menu, MenuChosen chosen) {
        (void)menu;
        (void)chosen;
        return fail("this window cannot show menus");
    }
    // Carries out an editing command in the page: "undo", "redo", "cut",
    // "copy", "paste" or "select_all".
    virtual Result<void> run_editing_command(std::string_view command) {
        (void)command;
        return fail("this window has no editing commands");
    }

    // Replaces the close-request handler. Without one, a close request closes the window.
    virtual void on_close_requested(CloseRequestHandler handler) = 0;

    // Replaces the handler told when the page's web process has gone away
    // (crashed, or ended after not answering for kUnresponsiveLimitSeconds).
    virtual void on_web_process_end(WebProcessEndHandler) {}
};

}  // namespace velquinor::platform
