// A native window with one embedded web view, found by its label.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    // DocumentCommitted: the window's web view now shows a new document (not
    // told to pages: what the earlier document left, listeners and
    // resources, goes with it).
    // LoadFailed: a load of the main frame failed before its document came
    // (no such host, a refused connection, a certificate that does not hold).
    // Not told for a load that was cancelled, that the navigation rule
    // stopped, or that became a download, nor for one the web process took
    // with it when it ended (on_web_process_end tells that).
    // The window shows no error page of the engine's; not told to pages.
    enum class Kind {
        Focused,
        Blurred,
        Resized,
        ScaleChanged,
        ThemeChanged,
        CloseRequested,
        DocumentCommitted,
        LoadFailed
    };
    Kind kind;
    int width = 0;  // Resized: the inner size in physical pixels
    int height = 0;
    double scale = 1;        // ScaleChanged
    std::string theme = {};  // ThemeChanged: "dark" or "light"
    std::string url = {};    // DocumentCommitted: the new document's address; LoadFailed: the one that failed
    // DocumentCommitted: the main frame's own page started the navigation
    // (known for about:blank only).
    bool own_navigation = false;
    // LoadFailed: the cause as the engine words it (technical, in English).
    std::string reason = {};
};
using WindowEventHandler = std::function<void(const WindowEvent&)>;

// Places and sizes on the screen, in physical (device) pixels.
struct PhysicalPosition {
    int x = 0;
    int y = 0;
};
struct PhysicalSize {
    int width = 0;
    int height = 0;
};

// One of the display's monitors.
struct Monitor {
    std::string name;  // as the system names it; "" when it does not
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalPosition work_position;  // the part not taken by panels and docks
    PhysicalSize work_size;
    double scale_factor = 1;
};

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
    virtual Result<bool> is_always_on_top() { return fail("not supported by this window"); }
    virtual Result<bool> is_closable() { return fail("not supported by this window"); }
    virtual Result<bool> is_enabled() { return fail("not supported by this window"); }
    virtual Result<bool> is_maximizable() { return fail("not supported by this window"); }
    virtual Result<bool> is_minimizable() { return fail("not supported by this window"); }
    virtual Result<bool> is_resizable() { return fail("not supported by this window"); }
    // The client area (inner) and the window with its frame (outer).
    virtual Result<PhysicalPosition> inner_position() { return fail("not supported by this window"); }
    virtual Result<PhysicalPosition> outer_position() { return fail("not supported by this window"); }
    virtual Result<PhysicalSize> inner_size() { return fail("not supported by this window"); }
    virtual Result<PhysicalSize> outer_size() { return fail("not supported by this window"); }
    virtual Result<double> scale_factor() { return fail("not supported by this window"); }
    // "dark" or "light", as the desktop prefers.
    virtual Result<std::string> theme() { return fail("not supported by this window"); }
    // The monitors of the window's display; a monitor query that finds none answers nullopt.
    virtual Result<std::vector<Monitor>> available_monitors() { return fail("not supported by this window"); }
    virtual Result<std::optional<Monitor>> current_monitor() { return fail("not supported by this window"); }
    virtual Result<std::optional<Monitor>> primary_monitor() { return fail("not supported by this window"); }
    virtual Result<std::optional<Monitor>> monitor_from_point(double x, double y) {
        (void)x;
        (void)y;
        return fail("not supported by this window");
    }
    virtual Result<PhysicalPosition> cursor_position() { return fail("not supported by this window"); }
    // Maximises or restores the window where it allows that; nothing in full screen.
    virtual Result<void> toggle_maximize() { return fail("not supported by this window"); }
    // The web view inside the window: its place in the window and its size.
    virtual Result<PhysicalPosition> webview_position() { return fail("not supported by this window"); }
    virtual Result<PhysicalSize> webview_size() { return fail("not supported by this window"); }
    // Opens or closes the engine's developer tools where the build has them;
    // a release build has none, and this does nothing.
    virtual Result<void> toggle_devtools() { return fail("not supported by this window"); }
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
