// The engine's main objects: the environment, the controller with its child
// window, the view, and the view's settings.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "args.hpp"
#include "com.hpp"
#include "rules.hpp"
#include "scenario.hpp"
#include "session.hpp"

namespace velquinor::standin {

// What an environment and the views made from it share: the version, and
// whether their browser process is still running.
struct Browser {
    std::string version;
    // Views and their environment hold the same Browser through a shared_ptr, so setting this once
    // makes running() false for all of those views together.
    bool exited = false;
};

// One object answers all three versions of the settings interface, which works because each
// version extends the one before. When STANDIN_WITHOUT names ICoreWebView2Settings3, a query for
// that version gets E_NOINTERFACE while the two older ones still answer.
class Settings final : public Object<ICoreWebView2Settings3, &IID_ICoreWebView2Settings,
                                     &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3> {
public:
    // Receives the version text and not the Browser, so the settings have no way to tell whether
    // the browser process has exited.
    Settings(std::shared_ptr<Session> session, const std::string& version);

    // The getters answer from the stored field and look at neither the view nor the browser, so a
    // host that kept its settings pointer can still read them after the view has closed.
    STDMETHODIMP get_IsScriptEnabled(BOOL* value) override { return give(value, script_); }
    // The setters hand put() the property's name without its prefix, together with the field it
    // belongs to. The switches are all plain bools, so a name paired with the wrong field would
    // still compile.
    STDMETHODIMP put_IsScriptEnabled(BOOL value) override { return put("IsScriptEnabled", script_, value); }
    STDMETHODIMP get_IsWebMessageEnabled(BOOL* value) override { return give(value, web_message_); }
    STDMETHODIMP put_IsWebMessageEnabled(BOOL value) override {
        return put("IsWebMessageEnabled", web_message_, value);
    }
    STDMETHODIMP get_AreDefaultScriptDialogsEnabled(BOOL* value) override {
        return give(value, script_dialogs_);
    }
    STDMETHODIMP put_AreDefaultScriptDialogsEnabled(BOOL value) override {
        return put("AreDefaultScriptDialogsEnabled", script_dialogs_, value);
    }
    STDMETHODIMP get_IsStatusBarEnabled(BOOL* value) override { return give(value, status_bar_); }
    STDMETHODIMP put_IsStatusBarEnabled(BOOL value) override {
        return put("IsStatusBarEnabled", status_bar_, value);
    }
    STDMETHODIMP get_AreDevToolsEnabled(BOOL* value) override { return give(value, dev_tools_); }
    STDMETHODIMP put_AreDevToolsEnabled(BOOL value) override {
        return put("AreDevToolsEnabled", dev_tools_, value);
    }
    STDMETHODIMP get_AreDefaultContextMenusEnabled(BOOL* value) override {
        return give(value, context_menus_);
    }
    STDMETHODIMP put_AreDefaultContextMenusEnabled(BOOL value) override {
        return put("AreDefaultContextMenusEnabled", context_menus_, value);
    }
    STDMETHODIMP get_AreHostObjectsAllowed(BOOL* value) override { return give(value, host_objects_); }
    STDMETHODIMP put_AreHostObjectsAllowed(BOOL value) override {
        return put("AreHostObjectsAllowed", host_objects_, value);
    }
    STDMETHODIMP get_IsZoomControlEnabled(BOOL* value) override { return give(value, zoom_control_); }
    STDMETHODIMP put_IsZoomControlEnabled(BOOL value) override {
        return put("IsZoomControlEnabled", zoom_control_, value);
    }
    STDMETHODIMP get_IsBuiltInErrorPageEnabled(BOOL* value) override { return give(value, error_page_); }
    STDMETHODIMP put_IsBuiltInErrorPageEnabled(BOOL value) override {
        return put("IsBuiltInErrorPageEnabled", error_page_, value);
    }
    // The text is kept as a narrow string and widened on each call into fresh task memory, which
    // the caller must free. A null pointer gives E_POINTER.
    STDMETHODIMP get_UserAgent(LPWSTR* value) override {
        return co_string(std::string_view(user_agent_), value);
    }
    STDMETHODIMP put_UserAgent(LPCWSTR value) override;
    // This pair belongs to ICoreWebView2Settings3, so a host must query for that interface to
    // reach it and has to cope without the switch when it is withheld.
    STDMETHODIMP get_AreBrowserAcceleratorKeysEnabled(BOOL* value) override {
        return give(value, accelerators_);
    }
    STDMETHODIMP put_AreBrowserAcceleratorKeysEnabled(BOOL value) override {
        return put("AreBrowserAcceleratorKeysEnabled", accelerators_, value);
    }

    // Lets the engine read the switch directly, without a BOOL out parameter or an HRESULT to
    // check.
    bool web_message_enabled() const noexcept { return web_message_; }

private:
    // Takes the field by reference so that one function can serve all the BOOL switches. The user
    // agent is text and has its own setter.
    HRESULT put(const char* name, bool& field, BOOL value);

    // Shared ownership, because the host decides which COM object it releases last: the session
    // must outlive whichever one that is.
    std::shared_ptr<Session> session_;
    // Every switch is on until the host turns it off, as in WebView2.
    bool script_ = true;
    // Has a second reader besides its getter: web_message_enabled(), on the engine's side.
    bool web_message_ = true;
    bool script_dialogs_ = true;
    bool status_bar_ = true;
    bool dev_tools_ = true;
    bool context_menus_ = true;
    bool host_objects_ = true;
    bool zoom_control_ = true;
    bool error_page_ = true;
    bool accelerators_ = true;
    // Narrow text, although the interface speaks UTF-16; get_UserAgent() converts it on the way
    // out.
    std::string user_agent_;
};

// Declared ahead because the classes refer to each other: WebView holds pointers to both of these,
// while Controller holds a ComPtr to WebView and so has to come after it.
class Controller;
class Environment;

// One object answers the view interfaces from ICoreWebView2 to ICoreWebView2_4, and QueryInterface
// returns the same pointer for each of them. With ICoreWebView2_4 named in STANDIN_WITHOUT, a host
// can still query the older three but cannot reach FrameCreated or DownloadStarting that way.
class WebView final : public Object<ICoreWebView2_4, &IID_ICoreWebView2, &IID_ICoreWebView2_2,
                                    &IID_ICoreWebView2_3, &IID_ICoreWebView2_4> {
public:
    // The controller is not among the arguments, because its own constructor needs a finished
    // view. The view is therefore made first and learns of its controller later, through
    // set_controller().
    WebView(std::shared_ptr<Session> session, ComPtr<Environment> environment,
            std::shared_ptr<Browser> browser);
    // Defined outside the class, at a point where Environment is complete: destroying environment_
    // calls Release() on it, and here it is merely declared.
    ~WebView() override;

    // --- ICoreWebView2
    STDMETHODIMP get_Settings(ICoreWebView2Settings** settings) override;
    STDMETHODIMP get_Source(LPWSTR* uri) override;
    STDMETHODIMP Navigate(LPCWSTR uri) override;
    STDMETHODIMP NavigateToString(LPCWSTR html) override;
    // The add and remove methods come in pairs joined by the token. Tokens are drawn from one
    // counter for the whole process, so a token given out by one event matches nothing in the list
    // of another.
    STDMETHODIMP add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                        EventRegistrationToken* token) override;
    STDMETHODIMP remove_NavigationStarting(EventRegistrationToken token) override;
    STDMETHODIMP add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                    EventRegistrationToken* token) override;
    STDMETHODIMP remove_ContentLoading(EventRegistrationToken token) override;
    STDMETHODIMP add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
                                   EventRegistrationToken* token) override;
    STDMETHODIMP remove_SourceChanged(EventRegistrationToken token) override;
    STDMETHODIMP add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* handler,
                                    EventRegistrationToken* token) override;
    STDMETHODIMP remove_HistoryChanged(EventRegistrationToken token) override;
    STDMETHODIMP add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                         EventRegistrationToken* token) override;
    STDMETHODIMP remove_NavigationCompleted(EventRegistrationToken token) override;
    // Uses the same handler type as NavigationStarting but a list of its own. A host that wants
    // both main-frame and sub-frame navigations has to add its handler twice, and it gets two
    // different tokens.
    STDMETHODIMP add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                             EventRegistrationToken* token) override;
    STDMETHODIMP remove_FrameNavigationStarting(EventRegistrationToken token) override;
    STDMETHODIMP add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                              EventRegistrationToken* token) override;
    STDMETHODIMP remove_FrameNavigationCompleted(EventRegistrationToken token) override;
    STDMETHODIMP add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                                         EventRegistrationToken* token) override;
    STDMETHODIMP remove_ScriptDialogOpening(EventRegistrationToken token) override;
    STDMETHODIMP add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                                         EventRegistrationToken* token) override;
    STDMETHODIMP remove_PermissionRequested(EventRegistrationToken token) override;
    STDMETHODIMP add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                   EventRegistrationToken* token) override;
    STDMETHODIMP remove_ProcessFailed(EventRegistrationToken token) override;
    // The id of the script reaches the host through the completion handler and not through the
    // return value, so a host that means to remove the script later needs to pass a handler.
    STDMETHODIMP AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
    STDMETHODIMP RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override;
    STDMETHODIMP ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override;
    STDMETHODIMP CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* stream,
                                ICoreWebView2CapturePreviewCompletedHandler* handler) override;
    STDMETHODIMP Reload() override;
    STDMETHODIMP PostWebMessageAsJson(LPCWSTR json) override;
    STDMETHODIMP PostWebMessageAsString(LPCWSTR text) override;
    STDMETHODIMP add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                        EventRegistrationToken* token) override;
    STDMETHODIMP remove_WebMessageReceived(EventRegistrationToken token) override;
    STDMETHODIMP CallDevToolsProtocolMethod(
        LPCWSTR method, LPCWSTR parameters,
        ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override;
    STDMETHODIMP get_BrowserProcessId(UINT32* id) override;
    // Fixed at FALSE, however many navigations have taken place. A host that enables its back
    // button from this value keeps it disabled throughout.
    STDMETHODIMP get_CanGoBack(BOOL* value) override { return give(value, FALSE); }
    STDMETHODIMP get_CanGoForward(BOOL* value) override { return give(value, FALSE); }
    STDMETHODIMP GoBack() override;
    STDMETHODIMP GoForward() override;
    STDMETHODIMP GetDevToolsProtocolEventReceiver(
        LPCWSTR event, ICoreWebView2DevToolsProtocolEventReceiver** receiver) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                        EventRegistrationToken* token) override;
    STDMETHODIMP remove_NewWindowRequested(EventRegistrationToken token) override;
    STDMETHODIMP add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                                          EventRegistrationToken* token) override;
    STDMETHODIMP remove_DocumentTitleChanged(EventRegistrationToken token) override;
    // The title is a constant empty string, but still an allocated one: co_string() reserves (0 +
    // 1) * 2 = 2 bytes for the terminator. The caller gets a pointer it must free, not null.
    STDMETHODIMP get_DocumentTitle(LPWSTR* title) override { return co_string(std::wstring_view(), title); }
    STDMETHODIMP AddHostObjectToScript(LPCWSTR name, VARIANT* object) override;
    STDMETHODIMP RemoveHostObjectFromScript(LPCWSTR name) override;
    STDMETHODIMP OpenDevToolsWindow() override;
    STDMETHODIMP add_ContainsFullScreenElementChanged(
        ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,
        EventRegistrationToken* token) override;
    STDMETHODIMP remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override;
    // A constant, so a host that asks for this state from its ContainsFullScreenElementChanged
    // handler reads FALSE each time.
    STDMETHODIMP get_ContainsFullScreenElement(BOOL* value) override { return give(value, FALSE); }
    STDMETHODIMP add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                          EventRegistrationToken* token) override;
    STDMETHODIMP remove_WebResourceRequested(EventRegistrationToken token) override;
    // Filters decide which requests raise WebResourceRequested. Adding a handler is not enough:
    // until a filter matches the request, the handler is not called.
    STDMETHODIMP AddWebResourceRequestedFilter(LPCWSTR uri,
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    STDMETHODIMP RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
    STDMETHODIMP add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                          EventRegistrationToken* token) override;
    STDMETHODIMP remove_WindowCloseRequested(EventRegistrationToken token) override;
    // --- ICoreWebView2_2
    STDMETHODIMP add_WebResourceResponseReceived(
        ICoreWebView2WebResourceResponseReceivedEventHandler* handler,
        EventRegistrationToken* token) override;
    STDMETHODIMP remove_WebResourceResponseReceived(EventRegistrationToken token) override;
    STDMETHODIMP NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) override;
    STDMETHODIMP add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* handler,
                                      EventRegistrationToken* token) override;
    STDMETHODIMP remove_DOMContentLoaded(EventRegistrationToken token) override;
    STDMETHODIMP get_CookieManager(ICoreWebView2CookieManager** manager) override;
    STDMETHODIMP get_Environment(ICoreWebView2Environment** environment) override;
    // --- ICoreWebView2_3
    STDMETHODIMP TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override;
    STDMETHODIMP Resume() override;
    // Stays FALSE even after TrySuspend(), so a host cannot use this property to find out whether
    // a suspend took effect.
    STDMETHODIMP get_IsSuspended(BOOL* value) override { return give(value, FALSE); }
    STDMETHODIMP SetVirtualHostNameToFolderMapping(LPCWSTR host, LPCWSTR folder,
                                                   COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND access) override;
    STDMETHODIMP ClearVirtualHostNameToFolderMapping(LPCWSTR host) override;
    // --- ICoreWebView2_4
    STDMETHODIMP add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                  EventRegistrationToken* token) override;
    STDMETHODIMP remove_FrameCreated(EventRegistrationToken token) override;
    STDMETHODIMP add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                      EventRegistrationToken* token) override;
    STDMETHODIMP remove_DownloadStarting(EventRegistrationToken token) override;

    // --- the engine's side
    void set_controller(Controller* controller) noexcept { controller_ = controller; }
    // The controller closed: no more events, and calls fail.
    void close();
    // Open, with its browser running: what the scenario may act on.
    bool running() const noexcept { return !closed_ && !browser_->exited; }
    // Returns a reference to the member, valid as long as the view is. Copy the shared_ptr to keep
    // the Browser beyond that.
    const std::shared_ptr<Browser>& browser() const noexcept { return browser_; }
    // Which events have handlers, here, on the controller and on the environment.
    Json handler_counts() const;

    // What the page and the browser do, from the scenario.
    void page_navigation(const Step& step);
    // Sub-frame navigations share the id counter last_navigation_ with the page but are left out
    // of last_page_navigation_, so a frame that loads does not look like a newer page navigation.
    void frame_navigation(const Step& step);
    void resource(const Step& step);
    void web_message(const Step& step);
    void new_window(const Step& step);
    void script_dialog(const Step& step);
    void download(const Step& step);
    void permission(const Step& step);
    // Takes the kind of failure itself and not a Step, unlike its neighbours. The similarly named
    // process_failed_ is the list of handlers.
    void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

private:
    // Everything known about one navigation. It is passed by value from step to step, so a step
    // that is put off keeps its own copy and does not depend on view fields that a later
    // navigation may have changed.
    struct Navigation {
        // 0 stands for a navigation that has not been numbered yet.
        UINT64 id = 0;
        std::string url;     // as NavigationStarting gives it
        std::string source;  // what Source becomes
        bool user_initiated = false;
        bool redirected = false;
        bool document = true;  // fetched (a string is not)
        // The network's failure for it, when the step names one.
        std::optional<COREWEBVIEW2_WEB_ERROR_STATUS> fails = std::nullopt;
    };
    // A call that needs the browser: the reason it fails, or S_OK.
    HRESULT check_running() const noexcept;
    Json failed_call(HRESULT hr) const;
    void start(Navigation navigation);
    void fetch_document(Navigation navigation);
    void commit(Navigation navigation, bool responded);
    // Success and status are separate arguments because NavigationCompleted reports both, as
    // IsSuccess and WebErrorStatus.
    void finish(Navigation navigation, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status);
    // Event handlers are host code and may navigate again before the step that called them goes
    // on. The Navigation in hand can then be out of date, and going on with it would report an old
    // page over a newer one.
    bool superseded(const Navigation& navigation) const noexcept;
    // Raises WebResourceRequested when a filter matches, records the request,
    // then calls `next` with whether the host gave a response.
    void request(const std::string& url, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                 std::function<void(bool)> next);
    // The task is given the view as an argument, so it has no need to capture a bare `this`, which
    // would not keep the view alive while the task waits.
    void post(std::function<void(WebView&)> task);

    std::shared_ptr<Session> session_;
    // A counted reference: the environment stays alive as long as the view does, even when the
    // host has released its own pointer to it.
    ComPtr<Environment> environment_;
    std::shared_ptr<Browser> browser_;
    // Held as the concrete class, which lets the engine call web_message_enabled() without a
    // query. The host may hold references too, so the settings can outlive the view.
    ComPtr<Settings> settings_;
    // Not counted, on purpose of ownership: the controller already holds a counted reference to
    // the view, and one in return would form a cycle in which neither count could reach 0. It is
    // null until set_controller() is called.
    Controller* controller_ = nullptr;
    // Concerns this view alone, whereas Browser::exited concerns all views that share the browser.
    // running() needs both to be false.
    bool closed_ = false;
    std::string source_ = "about:blank";
    // With page navigation 1, frame navigation 2 and page navigation 3, this field and
    // last_page_navigation_ both end at 3. A further frame navigation moves this one to 4 and
    // leaves the other at 3.
    UINT64 last_navigation_ = 0;       // the last id given to any frame
    UINT64 last_page_navigation_ = 0;  // the main frame's last
    UINT64 current_navigation_ = 0;
    // Kept per view: a filter added here has no effect on other views made from the same
    // environment.
    std::vector<Filter> filters_;
    // Keeps the id beside the source because RemoveScriptToExecuteOnDocumentCreated() is given
    // nothing but the id to find the script by.
    struct Script {
        std::string id;
        std::string source;
    };
    std::vector<Script> scripts_;
    // Starts from 0 in each view and is unrelated to next_token(), which serves event handlers
    // across the process.
    unsigned next_script_ = 0;

    // The text given to each list is the event's name, which Event::name() returns. Event keeps
    // the bare pointer without copying, so it must be a string that lasts, such as these literals.
    Event<ICoreWebView2NavigationStartingEventHandler> navigation_starting_{"NavigationStarting"};
    Event<ICoreWebView2ContentLoadingEventHandler> content_loading_{"ContentLoading"};
    Event<ICoreWebView2SourceChangedEventHandler> source_changed_{"SourceChanged"};
    Event<ICoreWebView2HistoryChangedEventHandler> history_changed_{"HistoryChanged"};
    Event<ICoreWebView2NavigationCompletedEventHandler> navigation_completed_{"NavigationCompleted"};
    Event<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_{"FrameNavigationStarting"};
    Event<ICoreWebView2NavigationCompletedEventHandler> frame_navigation_completed_{
        "FrameNavigationCompleted"};
    Event<ICoreWebView2ScriptDialogOpeningEventHandler> script_dialog_opening_{"ScriptDialogOpening"};
    Event<ICoreWebView2PermissionRequestedEventHandler> permission_requested_{"PermissionRequested"};
    Event<ICoreWebView2ProcessFailedEventHandler> process_failed_{"ProcessFailed"};
    Event<ICoreWebView2WebMessageReceivedEventHandler> web_message_received_{"WebMessageReceived"};
    Event<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_{"NewWindowRequested"};
    Event<ICoreWebView2DocumentTitleChangedEventHandler> document_title_changed_{"DocumentTitleChanged"};
    Event<ICoreWebView2ContainsFullScreenElementChangedEventHandler> full_screen_changed_{
        "ContainsFullScreenElementChanged"};
    // Has handlers that filters_ must also let through, unlike response_received_, which has no
    // filter of its own among these fields.
    Event<ICoreWebView2WebResourceRequestedEventHandler> web_resource_requested_{"WebResourceRequested"};
    Event<ICoreWebView2WindowCloseRequestedEventHandler> window_close_requested_{"WindowCloseRequested"};
    Event<ICoreWebView2WebResourceResponseReceivedEventHandler> response_received_{
        "WebResourceResponseReceived"};
    Event<ICoreWebView2DOMContentLoadedEventHandler> dom_content_loaded_{"DOMContentLoaded"};
    Event<ICoreWebView2FrameCreatedEventHandler> frame_created_{"FrameCreated"};
    Event<ICoreWebView2DownloadStartingEventHandler> download_starting_{"DownloadStarting"};
};

// Top of the ownership chain: the controller holds the view, and the view holds the environment,
// so a host that keeps just the controller keeps all three. Naming ICoreWebView2Controller2 in
// STANDIN_WITHOUT hides the default background colour from a host that queries for it.
class Controller final
    : public Object<ICoreWebView2Controller2, &IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2> {
public:
    // The two window handles have the same type, so the compiler does not notice if they are
    // swapped: the host's window comes first, then the view's own.
    Controller(std::shared_ptr<Session> session, HWND parent, HWND view_window, ComPtr<WebView> view);
    ~Controller() override;

    // Reports the value stored here and does not ask Windows, so a hidden parent window does not
    // change the answer. It does not look at closed_ either.
    STDMETHODIMP get_IsVisible(BOOL* visible) override { return give(visible, visible_); }
    STDMETHODIMP put_IsVisible(BOOL visible) override;
    STDMETHODIMP get_Bounds(RECT* bounds) override;
    STDMETHODIMP put_Bounds(RECT bounds) override;
    STDMETHODIMP get_ZoomFactor(double* zoom) override { return give(zoom, zoom_); }
    STDMETHODIMP put_ZoomFactor(double zoom) override;
    STDMETHODIMP add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* handler,
                                       EventRegistrationToken* token) override;
    STDMETHODIMP remove_ZoomFactorChanged(EventRegistrationToken token) override;
    STDMETHODIMP SetBoundsAndZoomFactor(RECT bounds, double zoom) override;
    STDMETHODIMP MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
    STDMETHODIMP add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* handler,
                                        EventRegistrationToken* token) override;
    STDMETHODIMP remove_MoveFocusRequested(EventRegistrationToken token) override;
    STDMETHODIMP add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                              EventRegistrationToken* token) override;
    STDMETHODIMP remove_GotFocus(EventRegistrationToken token) override;
    STDMETHODIMP add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                               EventRegistrationToken* token) override;
    STDMETHODIMP remove_LostFocus(EventRegistrationToken token) override;
    STDMETHODIMP add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* handler,
                                           EventRegistrationToken* token) override;
    STDMETHODIMP remove_AcceleratorKeyPressed(EventRegistrationToken token) override;
    // Answers from parent_ and not from GetParent(), so put_ParentWindow() has to keep the field
    // in step with the real window.
    STDMETHODIMP get_ParentWindow(HWND* parent) override { return give(parent, parent_); }
    STDMETHODIMP put_ParentWindow(HWND parent) override;
    STDMETHODIMP NotifyParentWindowPositionChanged() override;
    STDMETHODIMP Close() override;
    STDMETHODIMP get_CoreWebView2(ICoreWebView2** view) override;
    STDMETHODIMP get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
        return give(color, background_);
    }
    STDMETHODIMP put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;

    // Closes without a call from the host (creation aborted, last reference gone).
    void close_quietly();
    // Adds to the caller's object instead of returning one, so the counts of the view, the
    // controller and the environment can be gathered in a single Json.
    void count_handlers(Json& counts) const;

private:
    std::shared_ptr<Session> session_;
    HWND parent_;
    // A plain handle, which does not keep the window alive. Windows destroys child windows along
    // with their parent, so this window can be gone while the controller still exists.
    HWND window_;
    // Counted, and the host can hold references of its own through get_CoreWebView2(), so the view
    // may live on after the controller is destroyed.
    ComPtr<WebView> view_;
    // The view has a flag of the same name, because the host can go on calling either object after
    // closing and each must be able to tell on its own.
    bool closed_ = false;
    bool visible_ = true;
    // All four edges start at 0, which is an empty rectangle.
    RECT bounds_{};
    // A factor and not a percentage: 1.0 is the normal size, 1.5 is 150%.
    double zoom_ = 1.0;
    // The order is alpha, red, green, blue, so this is opaque white. An alpha of 0 would mean
    // transparent.
    COREWEBVIEW2_COLOR background_{255, 255, 255, 255};

    Event<ICoreWebView2ZoomFactorChangedEventHandler> zoom_factor_changed_{"ZoomFactorChanged"};
    Event<ICoreWebView2MoveFocusRequestedEventHandler> move_focus_requested_{"MoveFocusRequested"};
    // GotFocus and LostFocus share a handler type, so one handler object can be added to both, and
    // it is then registered once in each list under separate tokens.
    Event<ICoreWebView2FocusChangedEventHandler> got_focus_{"GotFocus"};
    Event<ICoreWebView2FocusChangedEventHandler> lost_focus_{"LostFocus"};
    Event<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerator_key_pressed_{"AcceleratorKeyPressed"};
};

// Answers the first environment interface and IUnknown. A query for any later environment version
// gets E_NOINTERFACE, whatever STANDIN_WITHOUT says.
class Environment final : public Object<ICoreWebView2Environment, &IID_ICoreWebView2Environment> {
public:
    Environment(std::shared_ptr<Session> session, std::shared_ptr<Browser> browser);

    // The controller arrives through the handler, not through the return value, so the host has to
    // keep its message loop running to receive it.
    STDMETHODIMP CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
    STDMETHODIMP CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                           ICoreWebView2WebResourceResponse** response) override;
    STDMETHODIMP get_BrowserVersionString(LPWSTR* version) override;
    STDMETHODIMP add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                                EventRegistrationToken* token) override;
    STDMETHODIMP remove_NewBrowserVersionAvailable(EventRegistrationToken token) override;

    void count_handlers(Json& counts) const;

private:
    std::shared_ptr<Session> session_;
    // The same object is shared with the views, so they see a change to it without being told.
    std::shared_ptr<Browser> browser_;
    Event<ICoreWebView2NewBrowserVersionAvailableEventHandler> new_browser_version_{
        "NewBrowserVersionAvailable"};
};

}  // namespace velquinor::standin
