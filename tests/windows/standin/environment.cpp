// The environment, the controller with the view's window, and the DLL's
// exports: how a host finds and starts the engine.
#include <cwctype>

#include "engine.hpp"
#include "text.hpp"

// The linker places this symbol at the module's load address, so its address serves as the module
// handle, and no DllMain has to save one.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace velquinor::standin {

namespace {

constexpr const wchar_t* kViewClass = L"Velquinor.Standin.View";
// The version folder the build places the engine in, when its own path does not say.
constexpr const char* kFallbackVersion = "120.0.2210.91";

HINSTANCE module_instance() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

// <version>\EBWebView\x64\EmbeddedBrowserWebView.dll: the version is the
// folder three levels up, as the runtime's installer lays it out.
std::string version_from_path() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(module_instance(), path, MAX_PATH);
    // A path too long for the buffer is cut and reported with length MAX_PATH, so it takes the
    // fallback instead of being parsed with its tail missing.
    if (length == 0 || length >= MAX_PATH) return kFallbackVersion;
    std::wstring_view rest(path, length);
    for (int level = 0; level < 3; ++level) {
        const auto slash = rest.find_last_of(L"\\/");
        if (slash == std::wstring_view::npos) return kFallbackVersion;
        rest = rest.substr(0, slash);
    }
    const auto slash = rest.find_last_of(L"\\/");
    const std::wstring_view folder = slash == std::wstring_view::npos ? rest : rest.substr(slash + 1);
    const bool numeric =
        !folder.empty() && folder.find_first_not_of(L"0123456789.") == std::wstring_view::npos;
    return numeric ? utf8(folder) : kFallbackVersion;
}

// A plain dark grey child: where the page would be drawn. Under HWND_MESSAGE
// (an invisible view) it is a message-only window of its own.
HWND create_view_window(HWND parent) {
    // The class is registered once, on the first call, and the outcome is remembered: after a
    // failed registration each later call returns null without trying again.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = module_instance();
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(DKGRAY_BRUSH));
        wc.lpszClassName = kViewClass;
        return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    if (!registered) return nullptr;
    // A message-only window is never drawn, so it gets no child or visible style. Either kind
    // starts with zero size, and a visible view covers nothing until put_Bounds is called.
    const DWORD style = parent == HWND_MESSAGE ? 0 : WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    return ::CreateWindowExW(0, kViewClass, L"", style, 0, 0, 0, 0, parent, nullptr, module_instance(),
                             nullptr);
}

// A window handle as a number (HWND_MESSAGE is -3).
Json window_number(HWND window) { return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(window)); }

Json rect_fields(const RECT& r) {
    return {{"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}};
}

// A string property of the host's options object: its text, or null when the getter fails.
template <class Getter>
Json option_text(Getter getter) {
    CoString value;
    return SUCCEEDED(getter(value.out())) ? Json(utf8(value.get())) : Json(nullptr);
}

// Two flags tell a missing options object from one that does not offer the expected interface. In
// both cases the property keys are left out, whereas a getter that fails leaves its key present
// with null.
void describe_options(IUnknown* options, Json& fields) {
    ComPtr<ICoreWebView2EnvironmentOptions> typed;
    if (options)
        options->QueryInterface(IID_ICoreWebView2EnvironmentOptions, reinterpret_cast<void**>(typed.out()));
    fields["options_given"] = options != nullptr;
    fields["options_interface"] = static_cast<bool>(typed);
    if (!typed) return;
    fields["AdditionalBrowserArguments"] =
        option_text([&](LPWSTR* v) { return typed->get_AdditionalBrowserArguments(v); });
    fields["Language"] = option_text([&](LPWSTR* v) { return typed->get_Language(v); });
    fields["TargetCompatibleBrowserVersion"] =
        option_text([&](LPWSTR* v) { return typed->get_TargetCompatibleBrowserVersion(v); });
    BOOL allow = FALSE;
    fields["AllowSingleSignOnUsingOSPrimaryAccount"] =
        SUCCEEDED(typed->get_AllowSingleSignOnUsingOSPrimaryAccount(&allow)) ? Json(allow != FALSE)
                                                                             : Json(nullptr);
}

}  // namespace

// --- environment -----------------------------------------------------------

Environment::Environment(std::shared_ptr<Session> session, std::shared_ptr<Browser> browser)
    : session_(std::move(session)), browser_(std::move(browser)) {}

// Only a null handler is reported through the return value. Every other outcome, good or bad,
// returns S_OK here and reaches the host through the handler, from a task posted to the session's
// dispatcher.
STDMETHODIMP Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (!handler) return E_POINTER;
    // HWND_MESSAGE is a special constant and not the handle of an existing window, so it is let
    // through before IsWindow is asked.
    const bool is_window = parent == HWND_MESSAGE || ::IsWindow(parent);
    Json fields{{"parent", window_number(parent)}, {"is_window", is_window}};
    auto& dispatcher = session_->dispatcher();
    // The posted task captures handler and hr by value because it can run after this call has
    // returned and its locals are gone. The record entry is written at once, so it precedes the
    // handler's call.
    const auto refuse = [&](const char* why, HRESULT hr) {
        fields["result"] = why;
        session_->write("controller", fields);
        dispatcher.post([handler = ComPtr(handler), hr] { handler->Invoke(hr, nullptr); });
        return S_OK;
    };
    // The browser is tested before the parent, so a call that fails both tests is recorded as
    // browser_exited.
    if (browser_->exited) return refuse("browser_exited", kInvalidState);
    if (!is_window) return refuse("invalid_window", HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE));
    // The view's window is there before this returns, as the engine's is.
    HWND window = create_view_window(parent);
    if (!window) return refuse("no_window", HRESULT_FROM_WIN32(::GetLastError()));
    // An accepted call is recorded without a "result" key; only refuse adds one. A parent lost
    // before the task runs does not change this entry.
    session_->write("controller", fields);
    auto view = make<WebView>(session_, ComPtr<Environment>(this), browser_);
    auto controller = make<Controller>(session_, parent, window, view);
    // The task holds the controller until the handler has been called. A host that wants to keep
    // it must take its own reference during Invoke, or the controller can be destroyed with the
    // task, which closes the view.
    dispatcher.post([handler = ComPtr(handler), controller, parent] {
        // A parent destroyed meanwhile aborts the creation.
        if (parent != HWND_MESSAGE && !::IsWindow(parent)) {
            // Close would write a "close" entry for a call the host never made, so the quiet form
            // is used.
            controller->close_quietly();
            handler->Invoke(E_ABORT, nullptr);
            return;
        }
        handler->Invoke(S_OK, controller.get());
    });
    return S_OK;
}

// Header lines that cannot be parsed do not fail this call. The Response constructor sets them
// aside, and describe_response lists them later.
STDMETHODIMP Environment::CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                    LPCWSTR headers,
                                                    ICoreWebView2WebResourceResponse** response) {
    if (!response) return E_POINTER;
    *response = new Response(content, status, utf8(reason), utf8(headers));
    return S_OK;
}

// This is the version that the environment's creation read from the DLL's own path, or the
// fallback.
STDMETHODIMP Environment::get_BrowserVersionString(LPWSTR* version) {
    return co_string(std::string_view(browser_->version), version);
}

STDMETHODIMP Environment::add_NewBrowserVersionAvailable(
    ICoreWebView2NewBrowserVersionAvailableEventHandler* handler, EventRegistrationToken* token) {
    return new_browser_version_.add(handler, token);
}

STDMETHODIMP Environment::remove_NewBrowserVersionAvailable(EventRegistrationToken token) {
    return new_browser_version_.remove(token);
}

// An event without handlers gets no key, so a missing name in counts means zero.
void Environment::count_handlers(Json& counts) const {
    if (new_browser_version_.size() > 0) counts[new_browser_version_.name()] = new_browser_version_.size();
}

// --- controller ------------------------------------------------------------

Controller::Controller(std::shared_ptr<Session> session, HWND parent, HWND view_window, ComPtr<WebView> view)
    : session_(std::move(session)), parent_(parent), window_(view_window), view_(std::move(view)) {
    // The controller holds the view, and the view is told of its controller. close_quietly takes
    // that link back, so the view is not left with a controller that is gone.
    view_->set_controller(this);
}

Controller::~Controller() { close_quietly(); }

// Close, the destructor and an aborted creation all end here. The flag is set before any work, so
// a second call, or one made while the window is being destroyed, returns at once.
void Controller::close_quietly() {
    if (closed_) return;
    closed_ = true;
    // Destroying a parent window destroys its children too, so the view's window may already be
    // gone.
    if (::IsWindow(window_)) ::DestroyWindow(window_);
    window_ = nullptr;
    // The link is cut first, so the view has no controller any more while it closes.
    view_->set_controller(nullptr);
    view_->close();
    zoom_factor_changed_.clear();
    move_focus_requested_.clear();
    got_focus_.clear();
    lost_focus_.clear();
    accelerator_key_pressed_.clear();
}

STDMETHODIMP Controller::Close() {
    // Closing twice is not an error for the host, but the record marks the repeat.
    if (closed_) {
        session_->write("close", {{"already_closed", true}});
        return S_OK;
    }
    session_->write("close");
    close_quietly();
    return S_OK;
}

STDMETHODIMP Controller::put_IsVisible(BOOL visible) {
    // Like the other setters here, this records the call before testing closed_, so a call on a
    // closed controller still shows in the record although it fails.
    session_->write("visible", {{"value", visible != FALSE}});
    if (closed_) return kInvalidState;
    visible_ = visible != FALSE;
    ::ShowWindow(window_, visible_ ? SW_SHOWNA : SW_HIDE);
    return S_OK;
}

STDMETHODIMP Controller::get_Bounds(RECT* bounds) { return give(bounds, bounds_); }

STDMETHODIMP Controller::put_Bounds(RECT bounds) {
    session_->write("bounds", rect_fields(bounds));
    if (closed_) return kInvalidState;
    // The rectangle holds corners, while MoveWindow wants a size: {10, 20, 810, 620} becomes 800
    // by 600 at (10, 20).
    bounds_ = bounds;
    ::MoveWindow(window_, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                 TRUE);
    return S_OK;
}

STDMETHODIMP Controller::put_ZoomFactor(double zoom) {
    session_->write("zoom_factor", {{"value", zoom}});
    if (closed_) return kInvalidState;
    // Written as a negation so that NaN is refused along with zero and negative values, since a
    // comparison with NaN is false.
    if (!(zoom > 0)) return E_INVALIDARG;
    zoom_ = zoom;
    return S_OK;
}

// Each setter writes its own entry. Bounds go first and stay in effect when the zoom is then
// refused.
STDMETHODIMP Controller::SetBoundsAndZoomFactor(RECT bounds, double zoom) {
    if (const HRESULT hr = put_Bounds(bounds); FAILED(hr)) return hr;
    return put_ZoomFactor(zoom);
}

STDMETHODIMP Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
    session_->write("move_focus", {{"reason", move_focus_reason_name(reason)}});
    if (closed_) return kInvalidState;
    // A hidden view does not take the focus, yet the call still succeeds.
    if (visible_) ::SetFocus(window_);
    return S_OK;
}

STDMETHODIMP Controller::put_ParentWindow(HWND parent) {
    // Creation makes an exception for HWND_MESSAGE; here IsWindow alone decides.
    const bool is_window = ::IsWindow(parent) != FALSE;
    session_->write("parent_window", {{"parent", window_number(parent)}, {"is_window", is_window}});
    if (closed_) return kInvalidState;
    if (!is_window) return E_INVALIDARG;
    parent_ = parent;
    ::SetParent(window_, parent);
    return S_OK;
}

// A child window moves along with its parent, so there is nothing to update.
STDMETHODIMP Controller::NotifyParentWindowPositionChanged() { return closed_ ? kInvalidState : S_OK; }

// Closing does not drop view_, so the host can still fetch the view afterwards.
STDMETHODIMP Controller::get_CoreWebView2(ICoreWebView2** view) { return give_ref(view_, view); }

STDMETHODIMP Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
    session_->write("background_color", {{"a", color.A}, {"r", color.R}, {"g", color.G}, {"b", color.B}});
    if (closed_) return kInvalidState;
    // Only opaque or fully transparent backgrounds are supported.
    if (color.A != 0 && color.A != 255) return E_INVALIDARG;
    background_ = color;
    return S_OK;
}

// Defines the add and remove methods of one event, both forwarding to the same member, so a token
// is given back to the list that issued it.
#define STANDIN_EVENT(Name, Handler, member)                                               \
    STDMETHODIMP Controller::add_##Name(Handler* handler, EventRegistrationToken* token) { \
        return member.add(handler, token);                                                 \
    }                                                                                      \
    STDMETHODIMP Controller::remove_##Name(EventRegistrationToken token) { return member.remove(token); }

STANDIN_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler, zoom_factor_changed_)
STANDIN_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler, move_focus_requested_)
STANDIN_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler, got_focus_)
STANDIN_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler, lost_focus_)
STANDIN_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler, accelerator_key_pressed_)

#undef STANDIN_EVENT

void Controller::count_handlers(Json& counts) const {
    // A generic lambda, because the events have different handler types.
    const auto add = [&](const auto& event) {
        if (event.size() > 0) counts[event.name()] = event.size();
    };
    add(zoom_factor_changed_);
    add(move_focus_requested_);
    add(got_focus_);
    add(lost_focus_);
    add(accelerator_key_pressed_);
}

}  // namespace velquinor::standin

// --- exports ---------------------------------------------------------------

// The entry point the host's loader calls, as the runtime's own DLL exports it.
extern "C" HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* environment_options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    using namespace velquinor::standin;
    if (!handler) return E_POINTER;
    // The dispatcher belongs to the calling thread, and the completion handler is posted to it.
    // Without one there is no way to deliver a result, so the error is returned directly.
    Dispatcher* dispatcher = Dispatcher::for_this_thread();
    if (!dispatcher) return HRESULT_FROM_WIN32(::GetLastError());
    auto session = Session::current(*dispatcher);
    Json fields{{"checkRunningInstance", check_running_instance},
                {"runtimeType", runtime_type},
                {"userDataFolder", user_data_folder ? Json(utf8(user_data_folder)) : Json(nullptr)}};
    describe_options(environment_options, fields);
    session->write("environment", fields);
    // Each call makes its own Browser. All views created from this environment share it, so its
    // exited flag stops further controllers from this environment only.
    auto browser = std::make_shared<Browser>(Browser{.version = version_from_path()});
    auto environment = make<Environment>(session, browser);
    dispatcher->post([handler = ComPtr(handler), environment] { handler->Invoke(S_OK, environment.get()); });
    return S_OK;
}

// The engine stays loaded for the process's lifetime.
STDAPI DllCanUnloadNow() { return S_FALSE; }

// For the stand-in's own tests: how many of its COM objects are alive.
extern "C" LONG STDMETHODCALLTYPE StandinLiveObjects() { return velquinor::standin::live_objects(); }
