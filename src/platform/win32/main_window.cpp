/*
 * Creates a native top-level window, fills its client area with a web view and answers the Window
 * interface mostly from live Win32 state. make_main_window builds the object, then create makes
 * the window, places it and attaches the view, so messages that arrive earlier find view_ null.
 * Later messages reach handle, which turns them into WindowEvents and keeps the view's bounds and
 * visibility in step. The style and the geometry both follow from fullscreen_ and decorated_, so a
 * flag must change before either is worked out again.
 */
#include "platform/win32/main_window.hpp"

#include <windows.h>

#include <shellscalingapi.h>

#include <cmath>
#include <cwchar>

#include "platform/win32/icon.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/webview_host.hpp"
#include "platform/win32/window_class.hpp"

namespace velquinor::platform::win32 {

namespace {

constexpr const wchar_t* kClass = L"Velquinor.Window";
constexpr double kBaseDpi = 96.0;

PhysicalSize size_of(const RECT& r) { return {r.right - r.left, r.bottom - r.top}; }
PhysicalPosition origin_of(const RECT& r) { return {r.left, r.top}; }

// Effective DPI over the 96 DPI base, so 144 gives 1.5. A failed query counts as unscaled.
double monitor_scale(HMONITOR monitor) {
    UINT x = 0;
    UINT y = 0;
    if (SUCCEEDED(::GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0) return x / kBaseDpi;
    return 1.0;
}

// A null handle gives an empty result, which is how the MONITOR_DEFAULTTONULL lookups below report
// that no monitor matches.
std::optional<Monitor> describe(HMONITOR handle) {
    if (!handle) return std::nullopt;
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(handle, &info)) return std::nullopt;
    Monitor m;
    m.name = to_utf8(info.szDevice).value_or(std::string());
    m.position = origin_of(info.rcMonitor);
    m.size = size_of(info.rcMonitor);
    m.work_position = origin_of(info.rcWork);
    m.work_size = size_of(info.rcWork);
    m.scale_factor = monitor_scale(handle);
    return m;
}

// "dark" or "light", as the user chose for programs.
std::string desktop_theme() {
    // Preset to light: when the registry value is missing the read leaves this alone, and the
    // result is "light".
    DWORD light = 1;
    DWORD bytes = sizeof light;
    ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &bytes);
    return light == 0 ? "dark" : "light";
}

class MainWindow final : public Window {
public:
    MainWindow(const WindowOptions& options, const WebViewEnvironment& env)
        : label_(options.label),
          quit_(env.quit),
          events_(options.events),
          logical_width_(options.width),
          logical_height_(options.height),
          decorated_(options.decorations),
          fullscreen_(options.fullscreen) {}

    // Each step needs the one before it. An early return leaves the finished parts to their owning
    // members, which release them when the caller drops the object. A failed icon or a refused
    // focus request does not fail the creation.
    Result<void> create(const WindowOptions& options, const WebViewEnvironment& env) {
        auto registered = register_window_class(kClass, &object_procedure<MainWindow>,
                                                static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
        if (!registered) return registered;
        auto title = to_wide(options.title);
        if (!title) return fail("the window title is not valid text: " + title.error().text);
        // Created hidden and with no size, because the style lacks WS_VISIBLE; place() sets the
        // real size once the window's monitor can be asked for.
        HWND hwnd = ::CreateWindowExW(0, kClass, title->c_str(), style(), CW_USEDEFAULT, CW_USEDEFAULT, 0, 0,
                                      nullptr, nullptr, module_instance(), this);
        if (!hwnd) return fail_last_error("cannot create the window");
        // From here hwnd() works, which place(), fit_view() and set_focus() below depend on.
        window_.reset(hwnd);
        if (env.default_icon) {
            if (auto icon = make_icon(*env.default_icon)) {
                icon_ = std::move(*icon);
                ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_.get()));
                ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_.get()));
            }
        }
        place();
        auto view = make_webview_host(hwnd, options, env);
        if (!view) return Unexpected(view.error());
        view_ = std::move(*view);
        // The WM_SIZE that place() caused came before view_ was set, so the view gets its first
        // bounds here.
        fit_view();
        ::ShowWindow(hwnd, SW_SHOW);
        (void)set_focus();
        if (!options.url.empty())
            if (auto started = view_->navigate(options.url); !started) return started;
        return {};
    }

    std::string_view label() const noexcept override { return label_; }

    Result<void> show() override {
        ::ShowWindow(hwnd(), ::IsIconic(hwnd()) ? SW_SHOWMINIMIZED : SW_SHOW);
        // Showing a window need not send WM_SIZE, so the view is switched on here. An iconic
        // window's view stays off until the restore sends WM_SIZE.
        if (view_ && !::IsIconic(hwnd())) view_->set_visible(true);
        // The monitor may have changed while the window was hidden.
        if (fullscreen_) place();
        return {};
    }
    Result<void> hide() override {
        ::ShowWindow(hwnd(), SW_HIDE);
        if (view_) view_->set_visible(false);
        return {};
    }
    Result<void> unminimize() override {
        // Tested first because SW_RESTORE would also bring a maximised window back to its normal
        // size.
        if (::IsIconic(hwnd())) ::ShowWindow(hwnd(), SW_RESTORE);
        return {};
    }
    Result<void> set_focus() override {
        HWND me = hwnd();
        // The system gives the foreground only to the process that has the
        // user's last input, or one that process allowed (a later launch
        // does, see the instance). Joining the foreground thread's input
        // for the moment of the request is the accepted way for a tray
        // click, whose menu window had the input.
        const DWORD own_thread = ::GetCurrentThreadId();
        HWND front = ::GetForegroundWindow();
        const DWORD front_thread = front ? ::GetWindowThreadProcessId(front, nullptr) : 0;
        // No joining when this thread is already in front or no foreground thread is known. joined
        // records a successful attach only, so the detach below matches it; left attached, the two
        // threads would go on sharing input state.
        const bool joined = front_thread != 0 && front_thread != own_thread &&
                            ::AttachThreadInput(front_thread, own_thread, TRUE);
        ::BringWindowToTop(me);
        const bool foreground = ::SetForegroundWindow(me);
        ::SetFocus(me);
        if (joined) ::AttachThreadInput(front_thread, own_thread, FALSE);
        if (!foreground && ::GetForegroundWindow() != me)
            return fail("the system did not let the window come to the front");
        return {};
    }
    Result<bool> is_fullscreen() override { return fullscreen_; }
    // The flag changes first because style() and place() both read it. Leaving full screen returns
    // to the requested size in the middle of the work area, not to the place the window had
    // before.
    Result<void> set_fullscreen(bool on) override {
        if (on == fullscreen_) return {};
        fullscreen_ = on;
        // style() has neither of these bits, so they are carried over; otherwise the new style
        // would mark a visible window as hidden or a minimised one as restored. place() then makes
        // the new frame take effect with SWP_FRAMECHANGED.
        const LONG_PTR visible = ::GetWindowLongPtrW(hwnd(), GWL_STYLE) & (WS_VISIBLE | WS_MINIMIZE);
        ::SetWindowLongPtrW(hwnd(), GWL_STYLE, static_cast<LONG_PTR>(style()) | visible);
        place();
        return {};
    }
    Result<bool> is_visible() override { return ::IsWindowVisible(hwnd()) != FALSE; }
    Result<std::string> title() override {
        const int length = ::GetWindowTextLengthW(hwnd());
        // One extra character for the NUL that GetWindowTextW writes; its return value leaves the
        // NUL out, so a title of 4 characters uses a buffer of 5 and is cut back to 4.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        const int got = ::GetWindowTextW(hwnd(), text.data(), length + 1);
        text.resize(static_cast<std::size_t>(std::max(got, 0)));
        return to_utf8(text);
    }
    Result<bool> is_focused() override { return ::GetForegroundWindow() == hwnd(); }
    Result<bool> is_decorated() override { return decorated_ && !fullscreen_; }
    Result<bool> is_maximized() override { return ::IsZoomed(hwnd()) != FALSE; }
    Result<bool> is_minimized() override { return ::IsIconic(hwnd()) != FALSE; }
    Result<bool> is_always_on_top() override {
        return (::GetWindowLongPtrW(hwnd(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    }
    Result<bool> is_closable() override { return true; }
    Result<bool> is_enabled() override { return ::IsWindowEnabled(hwnd()) != FALSE; }
    Result<bool> is_maximizable() override { return decorated_; }
    Result<bool> is_minimizable() override { return true; }
    Result<bool> is_resizable() override { return decorated_; }
    Result<PhysicalPosition> inner_position() override {
        POINT p{0, 0};
        ::ClientToScreen(hwnd(), &p);
        return PhysicalPosition{p.x, p.y};
    }
    Result<PhysicalPosition> outer_position() override {
        RECT r{};
        if (!::GetWindowRect(hwnd(), &r)) return fail_last_error("cannot read the window's place");
        return origin_of(r);
    }
    Result<PhysicalSize> inner_size() override {
        RECT r{};
        if (!::GetClientRect(hwnd(), &r)) return fail_last_error("cannot read the window's size");
        return size_of(r);
    }
    Result<PhysicalSize> outer_size() override {
        RECT r{};
        if (!::GetWindowRect(hwnd(), &r)) return fail_last_error("cannot read the window's size");
        return size_of(r);
    }
    Result<double> scale_factor() override { return scale(); }
    Result<std::string> theme() override { return desktop_theme(); }
    Result<std::vector<Monitor>> available_monitors() override {
        std::vector<Monitor> all;
        ::EnumDisplayMonitors(
            nullptr, nullptr,
            [](HMONITOR handle, HDC, LPRECT, LPARAM data) -> BOOL {
                // The callback has no captures, so the vector travels through the LPARAM. A
                // monitor that cannot be described is left out.
                if (auto m = describe(handle)) reinterpret_cast<std::vector<Monitor>*>(data)->push_back(*m);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&all));
        return all;
    }
    Result<std::optional<Monitor>> current_monitor() override {
        return describe(::MonitorFromWindow(hwnd(), MONITOR_DEFAULTTONULL));
    }
    Result<std::optional<Monitor>> primary_monitor() override {
        // The primary monitor's top left corner is the origin of the virtual screen, so (0, 0) is
        // on it.
        return describe(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    }
    Result<std::optional<Monitor>> monitor_from_point(double x, double y) override {
        const POINT p{static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y))};
        return describe(::MonitorFromPoint(p, MONITOR_DEFAULTTONULL));
    }
    Result<PhysicalPosition> cursor_position() override {
        POINT p{};
        if (!::GetCursorPos(&p)) return fail_last_error("cannot read the pointer's place");
        return PhysicalPosition{p.x, p.y};
    }
    Result<void> toggle_maximize() override {
        if (fullscreen_ || !decorated_) return {};
        ::ShowWindow(hwnd(), ::IsZoomed(hwnd()) ? SW_RESTORE : SW_MAXIMIZE);
        return {};
    }
    Result<PhysicalPosition> webview_position() override { return PhysicalPosition{0, 0}; }
    Result<PhysicalSize> webview_size() override { return inner_size(); }
    // This and the calls below use view_ untested: the object leaves make_main_window only after
    // create() has set it.
    Result<void> toggle_devtools() override { return view_->toggle_devtools(); }
    Result<void> navigate(std::string_view url) override { return view_->navigate(url); }
    Result<void> run_bridge_script(std::string source) override {
        return view_->run_script(std::move(source));
    }
    void on_close_requested(CloseRequestHandler handler) override { close_handler_ = std::move(handler); }
    void on_web_process_end(WebProcessEndHandler handler) override {
        view_->on_process_end(std::move(handler));
    }

    // Cases that return have dealt with the message completely; those that break still get the
    // system's default processing. view_ is tested because messages also arrive while create() is
    // running.
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        switch (message) {
            case WM_CLOSE: {
                // Sent before the handler is asked, so listeners hear of the request even when it
                // is then prevented.
                emit({.kind = WindowEvent::Kind::CloseRequested});
                CloseRequest request;
                if (close_handler_) close_handler_(request);
                // Returning 0 without DefWindowProcW is what keeps the window: the default for
                // WM_CLOSE destroys it.
                if (request.prevented()) return 0;
                // Closing the only window ends the application; the window
                // itself stays, hidden, until the process ends.
                ::ShowWindow(hwnd, SW_HIDE);
                if (view_) view_->set_visible(false);
                if (quit_) quit_();
                return 0;
            }
            case WM_SIZE:
                // A minimised window's view stops drawing until it is back.
                if (view_) view_->set_visible(wparam != SIZE_MINIMIZED && ::IsWindowVisible(hwnd));
                // Minimising neither resizes the view nor sends an event, so listeners keep the
                // last real size.
                if (wparam != SIZE_MINIMIZED) {
                    fit_view();
                    emit({.kind = WindowEvent::Kind::Resized,
                          .width = LOWORD(lparam),
                          .height = HIWORD(lparam)});
                }
                return 0;
            case WM_DPICHANGED:
                // Full screen keeps to the monitor; a window takes the size
                // the system proposes for the new scale.
                if (fullscreen_) {
                    place();
                } else {
                    const auto* r = reinterpret_cast<const RECT*>(lparam);
                    ::SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                                   SWP_NOZORDER | SWP_NOACTIVATE);
                }
                // The high word of wparam is the new DPI, so 120 gives a scale of 1.25.
                emit({.kind = WindowEvent::Kind::ScaleChanged, .scale = HIWORD(wparam) / kBaseDpi});
                return 0;
            case WM_MOVE:
                if (view_) view_->parent_moved();
                break;
            case WM_DISPLAYCHANGE:
                if (fullscreen_) place();
                break;
            case WM_ACTIVATE:
                emit({.kind = LOWORD(wparam) == WA_INACTIVE ? WindowEvent::Kind::Blurred
                                                            : WindowEvent::Kind::Focused});
                // The default processing gives the window the keyboard focus unless it is
                // minimised, which leads to WM_SETFOCUS below and from there to the view.
                break;
            case WM_SETFOCUS:
                if (view_) view_->focus();
                return 0;
            case WM_SETTINGCHANGE:
                // This message covers many settings; lparam can name the changed one and may be
                // null. The theme is read afresh because the message does not carry it.
                if (lparam &&
                    std::wcscmp(reinterpret_cast<const wchar_t*>(lparam), L"ImmersiveColorSet") == 0)
                    emit({.kind = WindowEvent::Kind::ThemeChanged, .theme = desktop_theme()});
                break;
            default:
                break;
        }
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }

private:
    HWND hwnd() const noexcept { return window_.get(); }

    // WS_CLIPCHILDREN keeps the parent from painting over the view. WS_POPUP adds no frame, so the
    // client area is the whole window.
    DWORD style() const noexcept {
        return WS_CLIPCHILDREN | (fullscreen_ || !decorated_ ? WS_POPUP : WS_OVERLAPPEDWINDOW);
    }

    double scale() const noexcept {
        const UINT dpi = hwnd() ? ::GetDpiForWindow(hwnd()) : 0;
        return dpi ? dpi / kBaseDpi : 1.0;
    }

    // Full screen: the whole of the window's monitor, over the task bar.
    // Otherwise the requested size at the monitor's scale, in the middle of
    // its work area.
    void place() {
        HMONITOR monitor = ::MonitorFromWindow(hwnd(), MONITOR_DEFAULTTOPRIMARY);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (!::GetMonitorInfoW(monitor, &info)) return;
        RECT r;
        if (fullscreen_) {
            r = info.rcMonitor;
        } else {
            // At 150 percent a requested 800 by 600 becomes a client area of 1200 by 900.
            const double s = monitor_scale(monitor);
            RECT inner{0, 0, static_cast<LONG>(std::lround(logical_width_ * s)),
                       static_cast<LONG>(std::lround(logical_height_ * s))};
            ::AdjustWindowRectExForDpi(&inner, style(), FALSE, 0,
                                       static_cast<UINT>(std::lround(s * kBaseDpi)));
            // The adjusted rectangle grows outwards from (0, 0), so its corner may be negative;
            // only its size is used.
            const auto [w, h] = size_of(inner);
            const RECT& work = info.rcWork;
            // On a work area from 0 to 1920 a width of 1200 starts at 360. A width of 2000 would
            // start at -40, so the lower bound holds the left edge at 0; the same bound below
            // keeps the title bar from going above the work area.
            const LONG left = work.left + std::max<LONG>(0, (work.right - work.left - w) / 2);
            const LONG top = work.top + std::max<LONG>(0, (work.bottom - work.top - h) / 2);
            r = RECT{left, top, left + w, top + h};
        }
        ::SetWindowPos(hwnd(), fullscreen_ ? HWND_TOP : nullptr, r.left, r.top, r.right - r.left,
                       r.bottom - r.top,
                       SWP_FRAMECHANGED | SWP_NOACTIVATE | (fullscreen_ ? 0 : SWP_NOZORDER));
    }

    void fit_view() {
        if (!view_) return;
        RECT client{};
        ::GetClientRect(hwnd(), &client);
        view_->set_bounds(client);
    }

    void emit(const WindowEvent& event) {
        if (events_) events_(event);
    }

    std::string label_;
    std::function<void()> quit_;
    WindowEventHandler events_;
    CloseRequestHandler close_handler_;
    // In unscaled units as requested. Resizing by the user does not update them, so place() goes
    // back to the requested size.
    int logical_width_;
    int logical_height_;
    bool decorated_;
    bool fullscreen_;
    // The view goes before its parent window, the icon after it.
    UniqueIcon icon_;
    // Members are destroyed in reverse order of declaration, so moving one of these lines changes
    // the order of teardown.
    UniqueWindow window_;
    std::unique_ptr<WebViewHost> view_;
};

}  // namespace

Result<std::unique_ptr<Window>> make_main_window(const WindowOptions& options,
                                                 const WebViewEnvironment& env) {
    auto window = std::make_unique<MainWindow>(options, env);
    // On failure the partly built window is destroyed here and only the error leaves.
    if (auto made = window->create(options, env); !made) return Unexpected(made.error());
    return std::unique_ptr<Window>(std::move(window));
}

}  // namespace velquinor::platform::win32
