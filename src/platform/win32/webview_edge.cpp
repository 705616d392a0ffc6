// The shell's web view on Windows: Microsoft Edge WebView2, found and started
// by the shell's own loader (webview2_loader.hpp), inside the main window.
//
// What the engine reports is carried out as on Linux:
//   - packaged content is answered from the shell for requests to the local
//     origin, which never reach the network;
//   - every main-frame navigation (the engine tells them from frame ones
//     exactly) is kept to the window's navigation rule before it starts;
//     frames are left alone;
//   - new windows, downloads and permission requests are refused, and the
//     engine's browser features (its menus, status bar, browser keys,
//     developer tools, error page) are switched off;
//   - the page bridge travels over the engine's web messages of the top
//     document, whose address the engine gives; a frame's are dropped.
// The engine starts on the message loop after the window is made; until it
// is ready, navigations wait (the last one is kept).
#include <windows.h>

#include <shlwapi.h>

#include <WebView2.h>

#include <fmt/format.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/frame_scripts.hpp"
#include "platform/handler_guard.hpp"
#include "platform/log.hpp"
#include "platform/navigation_gate.hpp"
#include "platform/paths.hpp"
#include "platform/startup_trace.hpp"
#include "platform/win32/com_handler.hpp"
#include "platform/win32/embedded_scripts.hpp"
#include "platform/win32/handles.hpp"
#include "platform/win32/script_dialog.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/webview2_loader.hpp"
#include "platform/win32/webview_host.hpp"
#include "url/url.hpp"

namespace velquinor::platform::win32 {

namespace {

// The engine's start arguments: three of Microsoft Edge's own features off
// (its out-of-page web UI, its PDF UI and SmartScreen).
constexpr const wchar_t* kStartArguments = L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";
// The engine's browsing data (cookies, storage, cache), under the shell's data folder.
constexpr const char* kUserDataFolder = "WebView2";

// The page scripts are for top-level documents; this engine puts its
// document scripts into every frame.
std::string top_frame_only(std::string_view source) {
    return fmt::format("if (window === window.top) {{\n{}\n}}", source);
}

// Work for a later turn of the loop: engine objects are not to be released
// from inside their own events.
void later(std::function<void()> work) {
    static std::map<UINT_PTR, std::function<void()>> queued;
    const UINT_PTR id = ::SetTimer(nullptr, 0, 0, [](HWND, UINT, UINT_PTR timer, DWORD) {
        ::KillTimer(nullptr, timer);
        auto it = queued.find(timer);
        if (it == queued.end()) return;
        auto task = std::move(it->second);
        queued.erase(it);
        call_handler([&] { task(); });
    });
    if (id) queued[id] = std::move(work);
}

std::string taken_text(LPWSTR text) {
    CoTaskPtr<wchar_t> owned(text);
    return owned ? to_utf8_lossy(owned.get()) : std::string();
}

template <class Get>
std::string get_text(Get&& get) {
    LPWSTR text = nullptr;
    if (FAILED(get(&text))) return {};
    return taken_text(text);
}

// The same, as the engine gave it, for handing back to the system.
template <class Get>
std::wstring get_wide_text(Get&& get) {
    LPWSTR text = nullptr;
    CoTaskPtr<wchar_t> owned(SUCCEEDED(get(&text)) ? text : nullptr);
    return owned ? std::wstring(owned.get()) : std::wstring();
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 404:
            return "Not Found";
        default:
            return "";
    }
}

// "host:port" of an address, for the log; the address itself when it has no host.
std::string host_and_port(std::string_view address) {
    const auto parsed = url::try_parse(address);
    if (!parsed || !parsed->has_host()) return std::string(address);
    const auto port = parsed->port_number() ? parsed->port_number() : url::default_port(parsed->scheme());
    return port ? fmt::format("{}:{}", parsed->hostname(), *port) : parsed->hostname();
}

// The engine's word for why a load failed, for the log.
std::string error_status_name(COREWEBVIEW2_WEB_ERROR_STATUS status) {
    switch (status) {
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
            return "certificate for another name";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
            return "certificate expired";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
            return "client certificate contains errors";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
            return "certificate revoked";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
            return "certificate is invalid";
        case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
            return "server unreachable";
        case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
            return "timed out";
        case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
            return "invalid server response";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
            return "connection aborted";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
            return "connection reset";
        case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
            return "disconnected";
        case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
            return "cannot connect";
        case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
            return "host name not resolved";
        case COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED:
            return "redirect failed";
        case COREWEBVIEW2_WEB_ERROR_STATUS_UNEXPECTED_ERROR:
            return "unexpected error";
        case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
            return "authentication required";
        case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_PROXY_AUTHENTICATION_REQUIRED:
            return "proxy authentication required";
        default:
            return fmt::format("error status {}", static_cast<int>(status));
    }
}

std::string too_old(const std::string& version, std::string_view what) {
    return fmt::format(
        "Microsoft Edge WebView2 çalışma ortamı çok eski (sürüm {}): Velquinor'un ihtiyaç duyduğu {} arayüzü "
        "yok. Lütfen Microsoft'un WebView2 Evergreen Runtime paketini güncelleyin.",
        version, what);
}

class EdgeView final : public WebViewHost {
public:
    EdgeView(HWND parent, const WindowOptions& options, const WebViewEnvironment& env)
        : parent_(parent),
          gate_(options.navigation),
          rule_allows_(options.navigation.allows),
          max_url_bytes_(options.navigation.max_url_bytes),
          download_cancelled_(options.download_cancelled),
          events_(options.events),
          content_(env.content),
          bridge_(env.bridge),
          page_scripts_(env.page_scripts),
          user_data_folder_(join_path(env.data_dir, kUserDataFolder)),
          title_(to_wide_or_empty(options.title)),
          pending_url_(options.url) {}

    ~EdgeView() override {
        *self_ = nullptr;
        if (controller_) controller_->Close();
    }

    // Finds the runtime and asks it for an environment; the rest follows on the loop.
    Result<void> start() {
        auto runtime = find_webview2_runtime();
        if (!runtime) return Unexpected(runtime.error());
        runtime_ = std::move(*runtime);
        auto folder = to_wide(user_data_folder_);
        if (!folder) return fail("the web engine's data folder is not valid text: " + folder.error().text);
        auto done = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [self = std::weak_ptr(self_)](HRESULT hr, ICoreWebView2Environment* environment) {
                if (auto me = self.lock(); me && *me) (*me)->environment_made(hr, environment);
                return S_OK;
            });
        return create_webview2_environment(*runtime_, *folder, {.additional_arguments = kStartArguments},
                                           done.get());
    }

    Result<void> navigate(std::string_view url) override {
        if (!ready_) {
            pending_url_ = url;
            return {};
        }
        auto wide = to_wide(url);
        if (!wide) return fail("the address is not valid text: " + wide.error().text);
        if (const HRESULT hr = view_->Navigate(wide->c_str()); FAILED(hr))
            return fail_hresult("the web view did not start the navigation", hr);
        return {};
    }

    Result<void> run_script(std::string source) override {
        if (!ready_) return fail("the web view is not ready yet");
        auto wide = to_wide(source);
        if (!wide) return fail("the script is not valid text: " + wide.error().text);
        if (const HRESULT hr = view_->ExecuteScript(wide->c_str(), nullptr); FAILED(hr))
            return fail_hresult("the web view did not run the script", hr);
        return {};
    }

    void set_bounds(const RECT& bounds) override {
        bounds_ = bounds;
        if (controller_) controller_->put_Bounds(bounds);
    }
    void focus() override {
        if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    }
    void set_visible(bool visible) override {
        visible_ = visible;
        if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
    }
    void parent_moved() override {
        if (controller_) controller_->NotifyParentWindowPositionChanged();
    }
    void on_process_end(WebProcessEndHandler handler) override { process_end_ = std::move(handler); }
    Result<void> toggle_devtools() override {
#ifdef NDEBUG
        return {};  // a release build has none
#else
        if (!ready_) return fail("the web view is not ready yet");
        view_->OpenDevToolsWindow();
        return {};
#endif
    }

private:
    template <class Interface, class F>
    ComPtr<Interface> handler(const IID& iid, F f) {
        return make_handler<Interface>(iid, [self = std::weak_ptr(self_), f](auto... args) -> HRESULT {
            auto me = self.lock();
            if (!me || !*me) return S_OK;
            return ((*me)->*f)(args...);
        });
    }

    // ---- start-up, on the loop ----

    void environment_made(HRESULT hr, ICoreWebView2Environment* environment) {
        if (FAILED(hr) || !environment)
            end_after_setup_failure(
                fmt::format("Microsoft Edge WebView2 çalışma ortamı (sürüm {}) başlatılamadı: {}",
                            runtime_->version, hresult_text(hr)));
        startup::mark("engine context made");
        environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
        auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, &EdgeView::controller_made);
        if (const HRESULT made = environment_->CreateCoreWebView2Controller(parent_, done.get());
            FAILED(made))
            end_after_setup_failure(
                fmt::format("Microsoft Edge WebView2 görünümü oluşturulamadı: {}", hresult_text(made)));
    }

    HRESULT controller_made(HRESULT hr, ICoreWebView2Controller* controller) {
        if (FAILED(hr) || !controller)
            end_after_setup_failure(
                fmt::format("Microsoft Edge WebView2 görünümü oluşturulamadı: {}", hresult_text(hr)));
        controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
        ComPtr<ICoreWebView2> view;
        if (FAILED(controller_->get_CoreWebView2(view.out())) || !view)
            end_after_setup_failure("Microsoft Edge WebView2 görünümü oluşturulamadı: görünüm yok");
        view_ = view.as<ICoreWebView2_4>(IID_ICoreWebView2_4);
        if (!view_) end_after_setup_failure(too_old(runtime_->version, "ICoreWebView2_4"));
        startup::mark("web view made");
        if (auto set = set_up(); !set) end_after_setup_failure(set.error().text);
        return S_OK;
    }

    Result<void> set_up() {
        // Black until the first page draws, like the page itself.
        if (auto colours = controller_.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2))
            colours->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, 0, 0, 0});
        controller_->put_Bounds(bounds_);
        controller_->put_IsVisible(visible_ ? TRUE : FALSE);
        if (auto set = switch_browser_features_off(); !set) return set;
        if (auto set = subscribe(); !set) return set;
        // The engine asks the shell for every request to the local origin,
        // from documents and from everything they load.
        const auto filter = to_wide(std::string(kContentOrigin) + "/*").value_or(std::wstring());
        if (const HRESULT hr =
                view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
            FAILED(hr))
            return fail_hresult("the web view does not let the shell serve its pages", hr);
        return add_scripts();
    }

    Result<void> switch_browser_features_off() {
        ComPtr<ICoreWebView2Settings> basic;
        if (const HRESULT hr = view_->get_Settings(basic.out()); FAILED(hr) || !basic)
            return fail_hresult("the web view's settings cannot be read", hr);
        auto settings = basic.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3);
        if (!settings) return fail(too_old(runtime_->version, "ICoreWebView2Settings3"));
        // The game, not a browser: the page still gets its contextmenu
        // event and may draw a menu of its own.
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        settings->put_IsBuiltInErrorPageEnabled(FALSE);
#ifdef NDEBUG
        settings->put_AreDevToolsEnabled(FALSE);
#endif
        // Reload, find, print, zoom, history and developer keys; editing
        // keys (copy, paste) stay.
        settings->put_AreBrowserAcceleratorKeysEnabled(FALSE);
        settings->put_IsWebMessageEnabled(TRUE);
        // alert, confirm and prompt get the shell's own dialog (below), not
        // the engine's, which is titled with the page's address.
        settings->put_AreDefaultScriptDialogsEnabled(FALSE);
        // Swiping back and forward is a browser's too, where the engine knows it.
        if (auto swipe = basic.as<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6))
            swipe->put_IsSwipeNavigationEnabled(FALSE);
        return {};
    }

    Result<void> subscribe() {
        EventRegistrationToken token{};
        using Navigation = ICoreWebView2NavigationStartingEventHandler;
        const HRESULT results[] = {
            view_->add_NavigationStarting(
                handler<Navigation>(IID_ICoreWebView2NavigationStartingEventHandler, &EdgeView::on_navigation)
                    .get(),
                &token),
            view_->add_FrameNavigationStarting(
                handler<Navigation>(IID_ICoreWebView2NavigationStartingEventHandler,
                                    &EdgeView::on_frame_navigation)
                    .get(),
                &token),
            view_->add_WebResourceRequested(
                handler<ICoreWebView2WebResourceRequestedEventHandler>(
                    IID_ICoreWebView2WebResourceRequestedEventHandler, &EdgeView::on_resource_requested)
                    .get(),
                &token),
            view_->add_WebMessageReceived(
                handler<ICoreWebView2WebMessageReceivedEventHandler>(
                    IID_ICoreWebView2WebMessageReceivedEventHandler, &EdgeView::on_message)
                    .get(),
                &token),
            view_->add_NewWindowRequested(
                handler<ICoreWebView2NewWindowRequestedEventHandler>(
                    IID_ICoreWebView2NewWindowRequestedEventHandler, &EdgeView::on_new_window)
                    .get(),
                &token),
            view_->add_DownloadStarting(
                handler<ICoreWebView2DownloadStartingEventHandler>(
                    IID_ICoreWebView2DownloadStartingEventHandler, &EdgeView::on_download)
                    .get(),
                &token),
            view_->add_ScriptDialogOpening(
                handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
                    IID_ICoreWebView2ScriptDialogOpeningEventHandler, &EdgeView::on_script_dialog)
                    .get(),
                &token),
            view_->add_PermissionRequested(
                handler<ICoreWebView2PermissionRequestedEventHandler>(
                    IID_ICoreWebView2PermissionRequestedEventHandler, &EdgeView::on_permission)
                    .get(),
                &token),
            view_->add_ProcessFailed(
                handler<ICoreWebView2ProcessFailedEventHandler>(IID_ICoreWebView2ProcessFailedEventHandler,
                                                                &EdgeView::on_process_failed)
                    .get(),
                &token),
            view_->add_ContentLoading(
                handler<ICoreWebView2ContentLoadingEventHandler>(IID_ICoreWebView2ContentLoadingEventHandler,
                                                                 &EdgeView::on_content_loading)
                    .get(),
                &token),
            view_->add_NavigationCompleted(
                handler<ICoreWebView2NavigationCompletedEventHandler>(
                    IID_ICoreWebView2NavigationCompletedEventHandler, &EdgeView::on_navigation_completed)
                    .get(),
                &token),
        };
        for (const HRESULT hr : results)
            if (FAILED(hr)) return fail_hresult("the web view does not report its events", hr);
        // HTTP authentication and client certificates: the shell has nothing
        // to answer with, and no dialog of the engine's comes over the game.
        // Runtimes too old to ask the shell have no such dialogs either.
        if (auto asks = view_.as<ICoreWebView2_10>(IID_ICoreWebView2_10))
            asks->add_BasicAuthenticationRequested(
                handler<ICoreWebView2BasicAuthenticationRequestedEventHandler>(
                    IID_ICoreWebView2BasicAuthenticationRequestedEventHandler, &EdgeView::on_authentication)
                    .get(),
                &token);
        if (auto asks = view_.as<ICoreWebView2_5>(IID_ICoreWebView2_5))
            asks->add_ClientCertificateRequested(
                handler<ICoreWebView2ClientCertificateRequestedEventHandler>(
                    IID_ICoreWebView2ClientCertificateRequestedEventHandler, &EdgeView::on_client_certificate)
                    .get(),
                &token);
        return {};
    }

    // The transport and the frames' guards, then the page scripts in order; the first navigation
    // waits until the engine has them all.
    Result<void> add_scripts() {
        std::vector<std::string> sources{std::string(scripts::bridge_transport),
                                         std::string(platform::scripts::drop_guard),
                                         std::string(scripts::side_buttons)};
        for (const PageScript& script : page_scripts_) sources.push_back(top_frame_only(script.source));
        scripts_waiting_ = sources.size();
        for (const std::string& source : sources) {
            auto wide = to_wide(source);
            if (!wide) return fail("a page script is not valid text: " + wide.error().text);
            auto added = handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                &EdgeView::script_added);
            if (const HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(wide->c_str(), added.get());
                FAILED(hr))
                return fail_hresult("the web view did not take the page scripts", hr);
        }
        return {};
    }

    HRESULT script_added(HRESULT hr, LPCWSTR) {
        if (FAILED(hr))
            end_after_setup_failure(
                fmt::format("the web view did not take a page script: {}", hresult_text(hr)));
        if (--scripts_waiting_ == 0) ready();
        return S_OK;
    }

    void ready() {
        ready_ = true;
        startup::mark("first load started");
        if (pending_url_.empty()) return;
        if (auto started = navigate(std::exchange(pending_url_, {})); !started)
            logf(Level::Error, target::window, "the first page did not start loading: {}",
                 started.error().text);
        startup::mark("first load call returned");
    }

    // ---- navigation ----

    HRESULT on_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        const std::string url = get_text([&](LPWSTR* out) { return args->get_Uri(out); });
        BOOL gesture = FALSE;
        BOOL redirect = FALSE;
        args->get_IsUserInitiated(&gesture);
        args->get_IsRedirected(&redirect);
        // Too long for the window whatever it names: stopped, and reported
        // cut, so that the address never travels whole.
        if (max_url_bytes_ > 0 && url.size() > max_url_bytes_) {
            args->put_Cancel(TRUE);
            gate_.on_main_frame_refused(std::string_view(url).substr(0, max_url_bytes_ + 1));
            return S_OK;
        }
        // The engine asks again at each redirect, with the address it goes
        // to: each is judged as itself.
        (void)redirect;
        gate_.on_navigation(url, gesture != FALSE);
        if (rule_allows_ && !rule_allows_(url)) {
            args->put_Cancel(TRUE);
            gate_.on_main_frame_refused(url);
            return S_OK;
        }
        process_gone_ = false;
        // Its address, for a failure the engine reports by the navigation's id.
        UINT64 id = 0;
        if (SUCCEEDED(args->get_NavigationId(&id))) {
            if (navigations_.size() >= 64) navigations_.erase(navigations_.begin());
            navigations_[id] = url;
        }
        return S_OK;
    }

    HRESULT on_frame_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        const std::string url = get_text([&](LPWSTR* out) { return args->get_Uri(out); });
        if (url.size() > kMaxFrameUrlBytes) {
            args->put_Cancel(TRUE);
            return S_OK;
        }
        BOOL gesture = FALSE;
        args->get_IsUserInitiated(&gesture);
        gate_.on_navigation(url, gesture != FALSE);
        return S_OK;
    }

    HRESULT on_content_loading(ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        if (events_)
            events_({.kind = WindowEvent::Kind::DocumentCommitted,
                     .url = get_text([&](LPWSTR* out) { return view_->get_Source(out); })});
        return S_OK;
    }

    HRESULT on_navigation_completed(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        startup::page_load_ended();
        BOOL success = TRUE;
        COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        UINT64 id = 0;
        args->get_IsSuccess(&success);
        args->get_WebErrorStatus(&status);
        args->get_NavigationId(&id);
        const auto started = navigations_.find(id);
        std::string url = started == navigations_.end() ? std::string() : started->second;
        if (started != navigations_.end()) navigations_.erase(started);
        // Cancelled (by the rule, or by a newer navigation) or turned into a
        // download: not a failure of the page.
        // A load the page's process took with it is the process's failure,
        // which brings the boot page back on its own.
        if (success || status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED || url.empty() ||
            url == std::exchange(downloaded_url_, {}) || std::exchange(process_gone_, false))
            return S_OK;
        if (events_)
            events_({.kind = WindowEvent::Kind::LoadFailed, .url = url, .reason = error_status_name(status)});
        return S_OK;
    }

    // ---- local content ----

    HRESULT on_resource_requested(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        ComPtr<ICoreWebView2WebResourceRequest> request;
        if (FAILED(args->get_Request(request.out())) || !request) return S_OK;
        const std::string url = get_text([&](LPWSTR* out) { return request->get_Uri(out); });
        const std::string origin = std::string(kContentOrigin) + "/";
        if (!url.starts_with(origin)) return S_OK;
        startup::mark("boot page requested");
        ContentResponse answer;
        if (content_ && *content_)
            answer = (*content_)(ContentRequest{url});
        else
            answer = {.status = 404, .mime_type = "text/plain", .body = "not found", .headers = {}};
        std::string headers = "Content-Type: " + answer.mime_type + "\r\n";
        for (const auto& [name, value] : answer.headers) headers += name + ": " + value + "\r\n";
        ComPtr<IStream> body;
        *body.out() = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                          static_cast<UINT>(answer.body.size()));
        ComPtr<ICoreWebView2WebResourceResponse> response;
        const HRESULT hr = environment_->CreateWebResourceResponse(
            body.get(), answer.status, to_wide_or_empty(reason_phrase(answer.status)).c_str(),
            to_wide_or_empty(headers).c_str(), response.out());
        if (FAILED(hr) || !response) {
            logf(Level::Error, target::content, "cannot answer {}: {}", url, hresult_text(hr));
            return S_OK;
        }
        args->put_Response(response.get());
        startup::mark(startup::kBootPageServed);
        return S_OK;
    }

    // ---- the page bridge ----

    HRESULT on_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        const std::string source = get_text([&](LPWSTR* out) { return args->get_Source(out); });
        // The top document's messages only: its address is the engine's,
        // and a message from anywhere else is not the bridge's.
        if (source.empty() || source != get_text([&](LPWSTR* out) { return view_->get_Source(out); }))
            return S_OK;
        LPWSTR raw = nullptr;
        if (FAILED(args->TryGetWebMessageAsString(&raw)) || !raw) return S_OK;
        const std::string text = taken_text(raw);
        if (text == "p") {
            gate_.on_user_input();
            return S_OK;
        }
        // "<reply id>\n<frame>\n<args>"
        const auto first = text.find('\n');
        if (first == 0 || first == std::string::npos || first > 15) return S_OK;
        std::uint64_t id = 0;
        for (char c : std::string_view(text).substr(0, first)) {
            if (c < '0' || c > '9') return S_OK;
            id = id * 10 + static_cast<std::uint64_t>(c - '0');
        }
        std::string answer;
        const auto second = text.find('\n', first + 1);
        if (second != std::string::npos && bridge_) {
            const std::string_view frame = std::string_view(text).substr(first + 1, second - first - 1);
            const std::string_view arguments = std::string_view(text).substr(second + 1);
            const BridgeMessage call{
                .frame = frame,
                .url = source,
                .read_args = [arguments] { return std::optional<std::string>(arguments); },
            };
            answer = bridge_(call);
        }
        // Every call is answered, a dropped one with "", so that the
        // relay's count of calls in flight comes down.
        const auto reply = nlohmann::json{{"velquinorReply", id}, {"answer", answer}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
        view_->PostWebMessageAsJson(to_wide_or_empty(reply).c_str());
        return S_OK;
    }

    // ---- what the window refuses ----

    HRESULT on_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);  // and no window given: nothing opens
        return S_OK;
    }

    HRESULT on_download(ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
        args->put_Cancel(TRUE);
        args->put_Handled(TRUE);
        ComPtr<ICoreWebView2DownloadOperation> download;
        std::string url;
        if (SUCCEEDED(args->get_DownloadOperation(download.out())) && download)
            url = get_text([&](LPWSTR* out) { return download->get_Uri(out); });
        downloaded_url_ = url;
        if (download_cancelled_) download_cancelled_(url);
        return S_OK;
    }

    HRESULT on_permission(ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
        return S_OK;
    }

    HRESULT on_authentication(ICoreWebView2*, ICoreWebView2BasicAuthenticationRequestedEventArgs* args) {
        args->put_Cancel(TRUE);
        const std::string address = get_text([&](LPWSTR* out) { return args->get_Uri(out); });
        const std::string challenge = get_text([&](LPWSTR* out) { return args->get_Challenge(out); });
        logf(Level::Warn, target::window, "authentication asked by {} ({}), cancelled",
             host_and_port(address), challenge.substr(0, challenge.find(' ')));
        return S_OK;
    }

    HRESULT on_client_certificate(ICoreWebView2*, ICoreWebView2ClientCertificateRequestedEventArgs* args) {
        args->put_Cancel(TRUE);
        const std::string host = get_text([&](LPWSTR* out) { return args->get_Host(out); });
        INT port = 0;
        args->get_Port(&port);
        logf(Level::Warn, target::window, "authentication asked by {}:{} (client certificate), cancelled",
             host, port);
        return S_OK;
    }

    // ---- the page's dialogs ----

    HRESULT on_script_dialog(ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* args) {
        COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
        if (FAILED(args->get_Kind(&kind))) return S_OK;
        // Leaving a page is never held up: Kapat and a restart go through.
        if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD) return args->Accept();
        const ScriptDialog dialog = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT    ? ScriptDialog::Prompt
                                    : kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM ? ScriptDialog::Confirm
                                                                                      : ScriptDialog::Alert;
        const std::wstring message = get_wide_text([&](LPWSTR* out) { return args->get_Message(out); });
        const std::wstring initial = get_wide_text([&](LPWSTR* out) { return args->get_DefaultText(out); });
        const auto answer = show_script_dialog(parent_, dialog, title_, message, initial);
        if (!answer) return S_OK;  // cancelled
        if (dialog == ScriptDialog::Prompt) args->put_ResultText(answer->c_str());
        return args->Accept();
    }

    // ---- the engine's processes ----

    HRESULT on_process_failed(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
        WebProcessEnd end = WebProcessEnd::Crashed;
        switch (kind) {
            case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
                if (auto more = ComPtr<ICoreWebView2ProcessFailedEventArgs>::share(args)
                                    .as<ICoreWebView2ProcessFailedEventArgs2>(
                                        IID_ICoreWebView2ProcessFailedEventArgs2)) {
                    COREWEBVIEW2_PROCESS_FAILED_REASON reason{};
                    if (SUCCEEDED(more->get_Reason(&reason))) {
                        if (reason == COREWEBVIEW2_PROCESS_FAILED_REASON_OUT_OF_MEMORY)
                            end = WebProcessEnd::MemoryLimit;
                        if (reason == COREWEBVIEW2_PROCESS_FAILED_REASON_TERMINATED)
                            end = WebProcessEnd::Ended;
                    }
                }
                break;
            case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
                end = WebProcessEnd::Unresponsive;
                break;
            case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
                // The whole engine is gone with its view: a new one is made,
                // and the page asked for below waits for it.
                ready_ = false;
                later([self = std::weak_ptr(self_)] {
                    if (auto me = self.lock(); me && *me) (*me)->restart_engine();
                });
                break;
            default:
                // A frame's, or a helper's the engine starts again itself.
                return S_OK;
        }
        process_gone_ = true;
        if (process_end_) process_end_(end);
        return S_OK;
    }

    void restart_engine() {
        ready_ = false;
        view_.reset();
        if (controller_) controller_->Close();
        controller_.reset();
        environment_.reset();
        if (auto started = start(); !started) end_after_setup_failure(started.error().text);
    }

    HWND parent_;
    NavigationGate gate_;
    std::function<bool(std::string_view)> rule_allows_;  // empty: everything is allowed
    std::size_t max_url_bytes_;
    std::function<void(std::string_view)> download_cancelled_;
    WindowEventHandler events_;
    const ContentHandler* content_;
    BridgeHandler bridge_;
    std::vector<PageScript> page_scripts_;
    std::string user_data_folder_;
    std::wstring title_;  // the window's, which the page's dialogs carry
    std::optional<WebView2Runtime> runtime_;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2_4> view_;
    WebProcessEndHandler process_end_;
    RECT bounds_{};
    bool visible_ = true;
    bool ready_ = false;
    std::size_t scripts_waiting_ = 0;
    std::string pending_url_;
    std::map<UINT64, std::string> navigations_;  // main-frame navigations under way, by id
    std::string downloaded_url_;                 // the last address that turned into a download
    bool process_gone_ = false;                  // since the last navigation started
    // What the engine's handlers reach the view through; empty once it is gone.
    std::shared_ptr<EdgeView*> self_ = std::make_shared<EdgeView*>(this);
};

}  // namespace

Result<std::unique_ptr<WebViewHost>> make_webview_host(HWND parent, const WindowOptions& options,
                                                       const WebViewEnvironment& env) {
    auto view = std::make_unique<EdgeView>(parent, options, env);
    if (auto started = view->start(); !started) return Unexpected(started.error());
    return std::unique_ptr<WebViewHost>(std::move(view));
}

}  // namespace velquinor::platform::win32
