// The view: navigation as the engine runs it, the page's scripts and
// messages, resource filters, and the events the scenario raises.
#include <algorithm>

#include "engine.hpp"
#include "text.hpp"

namespace velquinor::standin {

namespace {

// The largest document NavigateToString takes, in bytes of UTF-8.
constexpr std::size_t kMaxHtml = 2u << 20;

// The full version appears only after Edg/; the Chrome token carries the major number followed by
// zeros. A version without a dot is used whole as the major number, because find then returns
// npos.
std::string user_agent(const std::string& version) {
    const std::string major = version.substr(0, version.find('.'));
    return "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/" +
           major + ".0.0.0 Safari/537.36 Edg/" + version;
}

// Where a download goes unless the host says otherwise.
std::string default_download_path(const std::string& url) {
    // The query and fragment go first, since either may contain a slash that would mislead the
    // search for the last path segment. "/files/report.pdf?from=/home" is cut to
    // "/files/report.pdf" and then to "report.pdf". With no slash at all, npos + 1 wraps to 0 and
    // the whole string is kept; a URL ending in a slash leaves nothing and becomes "download".
    std::string name = url.substr(0, url.find_first_of("?#"));
    name = name.substr(name.find_last_of('/') + 1);
    if (name.empty()) name = "download";
    wchar_t profile[MAX_PATH] = {};
    // The call returns 0 when the variable is unset and the size it needs when the buffer is too
    // small. Both cases fall outside the range tested below and lead to the public profile.
    const DWORD length = ::GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    const std::string home =
        length > 0 && length < MAX_PATH ? utf8(profile) : std::string("C:\\users\\Public");
    return home + "\\Downloads\\" + name;
}

}  // namespace

// --- settings --------------------------------------------------------------

Settings::Settings(std::shared_ptr<Session> session, const std::string& version)
    : session_(std::move(session)), user_agent_(user_agent(version)) {}

// Shared by the boolean settings: the caller passes the field to change and the name to record.
// Any nonzero BOOL counts as true, and the record shows the normalised value rather than the
// number the host passed.
HRESULT Settings::put(const char* name, bool& field, BOOL value) {
    field = value != FALSE;
    session_->write("setting", {{"name", name}, {"value", field}});
    return S_OK;
}

// A null value is refused before anything changes, so the previous user agent stays in force and
// nothing is recorded.
STDMETHODIMP Settings::put_UserAgent(LPCWSTR value) {
    if (!value) return E_INVALIDARG;
    user_agent_ = utf8(value);
    session_->write("setting", {{"name", "UserAgent"}, {"value", user_agent_}});
    return S_OK;
}

// --- the view --------------------------------------------------------------

WebView::WebView(std::shared_ptr<Session> session, ComPtr<Environment> environment,
                 std::shared_ptr<Browser> browser)
    : session_(std::move(session)),
      environment_(std::move(environment)),
      browser_(std::move(browser)),
      settings_(make<Settings>(session_, browser_->version)) {
    // The session is handed a plain pointer, so the view has to take itself off again before it
    // dies; close() and the destructor both do so.
    session_->attach(this);
}

// Runs after close() as well as without it, so detach must accept a view that has already been
// detached.
WebView::~WebView() { session_->detach(this); }

// Ends the view's life for the host while references to it may still exist. A second call does
// nothing. Every event member is emptied here, so a new event has to be added to this list, to
// handler_counts and to the STANDIN_EVENT lines together.
void WebView::close() {
    if (closed_) return;
    // Set before the handlers are dropped. Tasks already posted still run later, and the
    // navigation steps among them recognise a closed view by this flag.
    closed_ = true;
    current_navigation_ = 0;
    navigation_starting_.clear();
    content_loading_.clear();
    source_changed_.clear();
    history_changed_.clear();
    navigation_completed_.clear();
    frame_navigation_starting_.clear();
    frame_navigation_completed_.clear();
    script_dialog_opening_.clear();
    permission_requested_.clear();
    process_failed_.clear();
    web_message_received_.clear();
    new_window_requested_.clear();
    document_title_changed_.clear();
    full_screen_changed_.clear();
    web_resource_requested_.clear();
    window_close_requested_.clear();
    response_received_.clear();
    dom_content_loaded_.clear();
    frame_created_.clear();
    download_starting_.clear();
    filters_.clear();
    session_->detach(this);
}

// Reports how many handlers the host has registered, keyed by event name. Events without handlers
// are left out, so an empty object means that nothing is registered. The controller and the
// environment add their own counts to the same object.
Json WebView::handler_counts() const {
    Json counts = Json::object();
    const auto add = [&](const auto& event) {
        if (event.size() > 0) counts[event.name()] = event.size();
    };
    add(navigation_starting_);
    add(content_loading_);
    add(source_changed_);
    add(history_changed_);
    add(navigation_completed_);
    add(frame_navigation_starting_);
    add(frame_navigation_completed_);
    add(script_dialog_opening_);
    add(permission_requested_);
    add(process_failed_);
    add(web_message_received_);
    add(new_window_requested_);
    add(document_title_changed_);
    add(full_screen_changed_);
    add(web_resource_requested_);
    add(window_close_requested_);
    add(response_received_);
    add(dom_content_loaded_);
    add(frame_created_);
    add(download_starting_);
    // A view may have no controller, but its environment is taken to be present.
    if (controller_) controller_->count_handlers(counts);
    environment_->count_handlers(counts);
    return counts;
}

// The gate for the calls that need a live engine. The thread is tested first, so a call from a
// foreign thread gets its answer without reading closed_ or the browser's state. Failures are only
// ever the wrong-thread code or kInvalidState, and failed_call relies on that.
HRESULT WebView::check_running() const noexcept {
    // The view belongs to the thread that made its environment, as WebView2's does.
    if (::GetCurrentThreadId() != session_->dispatcher().thread()) return RPC_E_WRONG_THREAD;
    return closed_ || browser_->exited ? kInvalidState : S_OK;
}

// Turns a failure from check_running into the "result" field of a record. Pass it only such
// failures: everything except the wrong-thread code is read as closed or exited. If the view is
// closed and the browser has exited too, "closed" is reported.
Json WebView::failed_call(HRESULT hr) const {
    if (hr == RPC_E_WRONG_THREAD) return {{"result", "wrong_thread"}};
    return {{"result", closed_ ? "closed" : "browser_exited"}};
}

// The task holds a counted reference to the view, so the view outlives every task posted for it
// even if the host lets go in the meantime. It does not test closed_; a task that must not run on
// a closed view tests that itself.
void WebView::post(std::function<void(WebView&)> task) {
    session_->dispatcher().post([self = ComPtr<WebView>(this), task = std::move(task)] { task(*self); });
}

STDMETHODIMP WebView::get_Settings(ICoreWebView2Settings** settings) { return give_ref(settings_, settings); }
// source_ changes only in commit, so while a navigation is still loading the host reads the
// previous address here.
STDMETHODIMP WebView::get_Source(LPWSTR* uri) { return co_string(std::string_view(source_), uri); }

// --- navigation ------------------------------------------------------------

STDMETHODIMP WebView::Navigate(LPCWSTR uri) {
    if (!uri) return E_INVALIDARG;
    const std::string url = utf8(uri);
    Json fields{{"url", url}, {"kind", "uri"}};
    // The URI is judged before the view's state, so a URI without a scheme is reported as
    // invalid_uri even on a closed view. The lines below tell the two kinds of failure apart by
    // E_INVALIDARG, which check_running never returns.
    HRESULT hr = scheme_of(url).empty() ? E_INVALIDARG : check_running();
    if (hr == E_INVALIDARG) fields["result"] = "invalid_uri";
    if (FAILED(hr) && hr != E_INVALIDARG) fields.update(failed_call(hr));
    // Refused calls are recorded too, with their reason, so the record is written before the early
    // return. Only a null argument leaves no trace.
    session_->write("navigate", fields);
    if (FAILED(hr)) return hr;
    session_->host_navigated(url, "navigate");
    // The navigation starts from a task of its own rather than inside the host's call, so
    // NavigationStarting is not raised while the host is still in Navigate.
    post([navigation = Navigation{.url = url, .source = url}](WebView& view) { view.start(navigation); });
    return S_OK;
}

STDMETHODIMP WebView::NavigateToString(LPCWSTR html) {
    if (!html) return E_INVALIDARG;
    const std::string text = utf8(html);
    Json fields{{"kind", "string"}, {"html", text}};
    // The limit applies to the converted text, not to the UTF-16 length: 2u << 20 is 2,097,152
    // bytes, and a document of exactly that size is still accepted. A character that takes three
    // bytes in UTF-8 counts three times.
    HRESULT hr = text.size() > kMaxHtml ? E_INVALIDARG : check_running();
    if (hr == E_INVALIDARG) fields["result"] = "too_large";
    if (FAILED(hr) && hr != E_INVALIDARG) fields.update(failed_call(hr));
    session_->write("navigate", fields);
    if (FAILED(hr)) return hr;
    // The page is a data: URI while it loads and about:blank once it has.
    Navigation navigation{.url = "data:text/html;charset=utf-8;base64," + base64(text),
                          .source = "about:blank",
                          .document = false};
    // The session is told the data: URI, the same address that NavigationStarting will show, and
    // not the about:blank that becomes the source later.
    session_->host_navigated(navigation.url, "navigate_to_string");
    post([navigation](WebView& view) { view.start(navigation); });
    return S_OK;
}

STDMETHODIMP WebView::Reload() {
    const HRESULT hr = check_running();
    Json fields{{"url", source_}};
    if (FAILED(hr)) fields.update(failed_call(hr));
    session_->write("reload", fields);
    if (FAILED(hr)) return hr;
    session_->host_navigated(source_, "reload");
    // The address is copied at the time of the call, so a navigation that commits before this task
    // runs does not change what is reloaded. Since url and source both equal the current source, a
    // reload normally raises no SourceChanged.
    post([navigation = Navigation{.url = source_, .source = source_}](WebView& view) {
        view.start(navigation);
    });
    return S_OK;
}

STDMETHODIMP WebView::Stop() {
    // Stop has no check_running, so it is recorded and succeeds on a closed view as well.
    session_->write("stop");
    current_navigation_ = 0;  // what is under way completes as cancelled
    return S_OK;
}

STDMETHODIMP WebView::GoBack() {
    session_->write("go_back");  // there is never any history to go back to
    return S_OK;
}

STDMETHODIMP WebView::GoForward() {
    session_->write("go_forward");
    return S_OK;
}

// A navigation is current only while its id is the one in current_navigation_. A newer start
// replaces that id and Stop sets it to 0. Example: 4 is loading when 5 starts; the next check for
// 4 compares 5 with 4 and cancels it.
bool WebView::superseded(const Navigation& navigation) const noexcept {
    return current_navigation_ != navigation.id;
}

// Runs a navigation that the scenario's page makes by itself. It calls start directly instead of
// posting, and it does not go through host_navigated, which is kept for navigations the host asked
// for.
void WebView::page_navigation(const Step& step) {
    start(Navigation{.url = step.url,
                     .source = step.url,
                     .user_initiated = step.user_initiated,
                     .redirected = step.redirected,
                     .fails = step.fails});
}

// First stage of a main-frame navigation: assigns the id, raises NavigationStarting and posts the
// next stage. Example of ids: a page navigation gets 1, a frame navigation then takes 2, and a
// redirect of the page gets 1 again because last_page_navigation_ ignores frames. The next
// ordinary navigation gets 3.
void WebView::start(Navigation navigation) {
    if (closed_) return;
    // A redirect keeps the id of the main frame's last navigation.
    navigation.id =
        navigation.redirected && last_page_navigation_ != 0 ? last_page_navigation_ : ++last_navigation_;
    last_page_navigation_ = navigation.id;
    // Set before the event is raised, so a Stop called from inside a handler takes effect: the id
    // no longer matches when fetch_document looks.
    current_navigation_ = navigation.id;
    auto args = make<NavigationStartingArgs>(navigation.url, navigation.user_initiated, navigation.redirected,
                                             navigation.id);
    // Raised before the record is written because the record includes the handlers' decision to
    // cancel.
    const auto handlers = navigation_starting_.raise(static_cast<ICoreWebView2*>(this), args.get());
    session_->write("navigation_starting", {{"url", navigation.url},
                                            {"user_initiated", navigation.user_initiated},
                                            {"redirected", navigation.redirected},
                                            {"navigation_id", navigation.id},
                                            {"cancel", args->cancel()},
                                            {"handlers", handlers}});
    // A handler may have closed the view during the raise, in which case nothing more may be
    // posted or reported.
    if (closed_) return;
    if (args->cancel()) {
        // A cancelled navigation still completes, with its own id and a cancelled status, so a
        // host waiting for NavigationCompleted is not left hanging. Completion is posted so that
        // it comes after the starting event has returned.
        post([navigation](WebView& view) {
            view.finish(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
        });
        return;
    }
    post([navigation](WebView& view) { view.fetch_document(navigation); });
}

// Second stage: gives the host's resource filters a chance to answer for the document. It runs as
// a later task, so the view may have been closed or the navigation replaced since start.
void WebView::fetch_document(Navigation navigation) {
    if (closed_) return;
    if (superseded(navigation))
        return finish(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    // HTML passed as a string is already at hand, so it skips the resource request and no filter
    // sees its data: URI.
    if (!navigation.document) return commit(navigation, false);
    // The callback may be called at once, when no filter matches, or much later, when the host has
    // completed its deferrals. Posting commit from it gives both cases the same path and keeps
    // commit out of the host's own call.
    request(navigation.url, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT,
            [self = ComPtr<WebView>(this), navigation](bool responded) {
                self->post([navigation, responded](WebView& view) { view.commit(navigation, responded); });
            });
}

// Third stage: settles whether the document arrived and, if it did, makes it the current one. The
// events then follow in the order SourceChanged, ContentLoading, HistoryChanged, DOMContentLoaded,
// NavigationCompleted. A failure goes straight to NavigationCompleted and leaves source_ as it
// was.
void WebView::commit(Navigation navigation, bool responded) {
    if (closed_) return;
    if (superseded(navigation))
        return finish(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    // Without a response from the host only the network could answer, and it
    // answers only http and https.
    const std::string scheme = scheme_of(navigation.url);
    // about and data need no network either. A custom scheme such as "app" loads only if the host
    // supplied a response; otherwise the navigation ends with CONNECTION_ABORTED.
    const bool answered = responded || !navigation.document || scheme == "http" || scheme == "https" ||
                          scheme == "about" || scheme == "data";
    if (!answered) return finish(navigation, false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED);
    // A failure set by the scenario stands for the network's, so a response from the host takes
    // precedence over it.
    if (navigation.fails && !responded) return finish(navigation, false, *navigation.fails);

    // Raised only on an actual change. Two NavigateToString calls in a row both end at
    // about:blank, so the second raises no SourceChanged. source_ is assigned before the raise so
    // that a handler calling get_Source sees the new address.
    if (source_ != navigation.source) {
        source_ = navigation.source;
        auto args = make<SourceChangedArgs>(true);
        const auto handlers = source_changed_.raise(static_cast<ICoreWebView2*>(this), args.get());
        session_->write("source_changed",
                        {{"url", source_}, {"is_new_document", true}, {"handlers", handlers}});
    }
    // From here on only closed_ is tested, not superseded: a navigation that got this far reports
    // success even if another has started meanwhile. Each nested post gives the host's message
    // handling a turn between the events.
    post([navigation](WebView& view) {
        if (view.closed_) return;
        auto args = make<ContentLoadingArgs>(navigation.id);
        auto handlers = view.content_loading_.raise(static_cast<ICoreWebView2*>(&view), args.get());
        view.session_->write("content_loading", {{"navigation_id", navigation.id}, {"handlers", handlers}});
        // Tested again because a ContentLoading handler may have closed the view.
        if (view.closed_) return;
        handlers =
            view.history_changed_.raise(static_cast<ICoreWebView2*>(&view), static_cast<IUnknown*>(nullptr));
        view.session_->write("history_changed", {{"handlers", handlers}});
        view.post([navigation](WebView& view) {
            if (view.closed_) return;
            auto args = make<DOMContentLoadedArgs>(navigation.id);
            const auto handlers =
                view.dom_content_loaded_.raise(static_cast<ICoreWebView2*>(&view), args.get());
            view.session_->write("dom_content_loaded",
                                 {{"navigation_id", navigation.id}, {"handlers", handlers}});
            view.post([navigation](WebView& view) {
                // The status carries no meaning on success; UNKNOWN fills the field because the
                // event has to report one.
                view.finish(navigation, true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
            });
        });
    });
}

// The single end of every main-frame navigation, whether it succeeded, failed or was cancelled. A
// closed view reports nothing, and the session is not notified then either.
void WebView::finish(Navigation navigation, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status) {
    if (closed_) return;
    auto args = make<NavigationCompletedArgs>(success, status, navigation.id);
    const auto handlers = navigation_completed_.raise(static_cast<ICoreWebView2*>(this), args.get());
    session_->write("navigation_completed", {{"navigation_id", navigation.id},
                                             {"url", navigation.url},
                                             {"is_success", success},
                                             {"web_error_status", web_error_status_name(status)},
                                             {"handlers", handlers}});
    // Cleared only by the navigation that owns it. When 4 finishes as cancelled because 5 took
    // over, current_navigation_ holds 5 and must stay, or 5 would be cancelled as well.
    if (current_navigation_ == navigation.id) current_navigation_ = 0;
    // Comes last, so the record and the host's handlers are done before the session acts on the
    // completion.
    session_->navigation_completed();
}

// --- resources -------------------------------------------------------------

void WebView::request(const std::string& url, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                      std::function<void(bool)> next) {
    Json fields{{"url", url}, {"context", context_name(context)}};
    // Without a matching filter the event is not raised, even if handlers are registered, and next
    // runs before request returns. Callers must be ready for that immediate call.
    if (!any_filter_matches(filters_, url, context)) {
        fields["matched_filter"] = false;
        fields["response"] = nullptr;
        session_->write("resource_request", fields);
        return next(false);
    }
    fields["matched_filter"] = true;
    // The arguments and the callback below share this settlement. It tracks the deferrals that
    // handlers take, and the final response is read only once it has settled.
    auto settlement = std::make_shared<Settlement>(session_->dispatcher());
    auto args = make<WebResourceRequestedArgs>(make<Request>(url), context, settlement);
    const auto handlers = web_resource_requested_.raise(static_cast<ICoreWebView2*>(this), args.get());
    fields["handlers"] = handlers;
    // The request waits for the host's deferrals, as the engine's does.
    settlement->then([self = ComPtr<WebView>(this), args, settlement = settlement.get(), fields,
                      next = std::move(next)]() mutable {
        // The record is completed here and not after the raise, because a handler with a deferral
        // may set the response long after it has returned. The settlement is captured as a plain
        // pointer, so the callback is not one of its owners.
        fields["deferral"] = settlement->outcome();
        auto* response = args->response();
        fields["response"] = response ? describe_response(response) : Json(nullptr);
        self->session_->write("resource_request", fields);
        // next learns only whether there was a response; for a document that decides if commit can
        // go on without the network.
        next(response != nullptr);
    });
}

void WebView::resource(const Step& step) {
    // A subresource has nothing waiting for it, so the outcome matters only for the record that
    // request writes.
    request(step.url, step.context, [](bool) {});
}

STDMETHODIMP WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    // A null URI is an empty pattern, which matches nothing.
    const std::string pattern = utf8(uri);
    Json fields{{"uri", pattern}, {"context", static_cast<int>(context)}};
    // The context is tested as a range between the first and last enumerators, so a number cast to
    // the enum from outside it is refused, before the view's state is looked at.
    HRESULT hr =
        context < COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || context > COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER
            ? E_INVALIDARG
            : check_running();
    if (hr == E_INVALIDARG) fields["result"] = "invalid_context";
    if (FAILED(hr) && hr != E_INVALIDARG) fields.update(failed_call(hr));
    session_->write("resource_filter", fields);
    if (FAILED(hr)) return hr;
    // Duplicates are kept: adding the same pair twice stores two entries, and it takes two
    // removals to be rid of them.
    filters_.push_back({pattern, context});
    return S_OK;
}

STDMETHODIMP WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    const std::string pattern = utf8(uri);
    // Pattern and context must both equal those given when adding. The pattern is compared as text
    // and not matched, so "*" removes only a filter added as "*".
    const auto found = std::ranges::find_if(
        filters_, [&](const Filter& f) { return f.pattern == pattern && f.context == context; });
    session_->write(
        "remove_resource_filter",
        {{"uri", pattern}, {"context", static_cast<int>(context)}, {"found", found != filters_.end()}});
    if (found == filters_.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    // Erased after the record is written, since erasing invalidates the iterator that the "found"
    // field is computed from.
    filters_.erase(found);
    return S_OK;
}

// --- scripts and messages --------------------------------------------------

STDMETHODIMP WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
    if (!script) return E_INVALIDARG;
    const HRESULT hr = check_running();
    Json fields{{"source", utf8(script)}};
    if (SUCCEEDED(hr)) {
        // The counter only goes up, so the id of a removed script is never handed out again and an
        // old id cannot remove a newer script.
        scripts_.push_back({std::to_string(++next_script_), utf8(script)});
        fields["id"] = scripts_.back().id;
    } else {
        fields.update(failed_call(hr));
    }
    session_->write("add_script", fields);
    if (FAILED(hr)) return hr;
    // The handler is optional. The id is copied into the task because scripts_ may have changed by
    // the time it runs, and the counted pointer keeps the handler alive until then.
    if (handler)
        post([handler = ComPtr(handler), id = wide(scripts_.back().id)](WebView&) {
            handler->Invoke(S_OK, id.c_str());
        });
    return S_OK;
}

STDMETHODIMP WebView::RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) {
    if (!id) return E_INVALIDARG;
    const std::string wanted = utf8(id);
    const auto found = std::ranges::find_if(scripts_, [&](const Script& s) { return s.id == wanted; });
    // An unknown id is recorded as not found, but the call still succeeds, unlike the removal of
    // an unknown resource filter.
    session_->write("remove_script", {{"id", wanted}, {"found", found != scripts_.end()}});
    if (found != scripts_.end()) scripts_.erase(found);
    return S_OK;
}

STDMETHODIMP WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) {
    if (!script) return E_INVALIDARG;
    // A refused script is recorded with its source and the reason, and its handler is never
    // invoked; the host learns of the failure from the return value alone.
    const HRESULT hr = check_running();
    Json fields{{"source", utf8(script)}};
    if (FAILED(hr)) fields.update(failed_call(hr));
    session_->write("execute_script", fields);
    if (FAILED(hr)) return hr;
    // No page runs here: every script's result is undefined, which is "null".
    if (handler) post([handler = ComPtr(handler)](WebView&) { handler->Invoke(S_OK, L"null"); });
    return S_OK;
}

STDMETHODIMP WebView::PostWebMessageAsJson(LPCWSTR json) {
    if (!json) return E_INVALIDARG;
    const std::string text = utf8(json);
    // With exceptions turned off, the parser returns a discarded value for malformed text, so
    // nothing is thrown out of a COM method. Invalid JSON is reported ahead of a closed view or a
    // wrong thread.
    const bool valid = !Json::parse(text, nullptr, false).is_discarded();
    HRESULT hr = valid ? check_running() : E_INVALIDARG;
    Json fields{{"method", "json"}, {"text", text}};
    if (!valid) fields["result"] = "invalid_json";
    if (FAILED(hr) && hr != E_INVALIDARG) fields.update(failed_call(hr));
    session_->write("post_web_message", fields);
    return hr;
}

STDMETHODIMP WebView::PostWebMessageAsString(LPCWSTR text) {
    if (!text) return E_INVALIDARG;
    const HRESULT hr = check_running();
    Json fields{{"method", "string"}, {"text", utf8(text)}};
    if (FAILED(hr)) fields.update(failed_call(hr));
    session_->write("post_web_message", fields);
    return hr;
}

// Plays a message from the page to the host. The scenario may write $KEY where the page would use
// the key that the host's own scripts contain; it is looked up in the scripts registered at this
// moment, so those have to be added before the message is played.
void WebView::web_message(const Step& step) {
    std::vector<std::string> sources;
    for (const auto& script : scripts_) sources.push_back(script.source);
    const auto key = invocation_key(sources);
    const auto with_key = [&](const std::string& text) {
        // If no key is found, $KEY stays in the text as written, and key_found in the record tells
        // the two cases apart.
        return key ? replace_all(text, "$KEY", *key) : text;
    };

    Json fields{{"source", step.source}, {"top_frame", step.top_frame}, {"key_found", key.has_value()}};
    std::optional<std::string> text;
    std::string json;
    // A step carries either text or JSON; without text, json must be set, as it is dereferenced
    // unchecked. Text is also given in JSON form, quoted and escaped: say "hi" becomes "say
    // \"hi\"" with outer quotes. For a JSON message the optional text stays empty, which lets the
    // arguments tell the two kinds apart.
    if (step.text) {
        text = with_key(*step.text);
        json = Json(*text).dump();
        fields["text"] = *text;
    } else {
        json = with_key(step.json->dump());
        fields["json"] = json;
    }
    if (!settings_->web_message_enabled()) {
        // The page has no chrome.webview.postMessage then.
        fields["delivered"] = false;
        fields["handlers"] = 0;
        session_->write("web_message", fields);
        return;
    }
    auto args = make<WebMessageReceivedArgs>(step.source, json, text);
    fields["delivered"] = true;
    fields["handlers"] = web_message_received_.raise(static_cast<ICoreWebView2*>(this), args.get());
    session_->write("web_message", fields);
}

// --- what else the page and the browser do -----------------------------------

void WebView::frame_navigation(const Step& step) {
    // Frames draw ids from the same counter as the page but leave last_page_navigation_ and
    // current_navigation_ alone, so a frame neither supersedes the page's navigation nor changes
    // the id of its redirects. A cancel is only recorded; no further stage follows.
    const UINT64 id = ++last_navigation_;
    auto args = make<NavigationStartingArgs>(step.url, step.user_initiated, false, id);
    const auto handlers = frame_navigation_starting_.raise(static_cast<ICoreWebView2*>(this), args.get());
    session_->write("frame_navigation_starting", {{"url", step.url},
                                                  {"user_initiated", step.user_initiated},
                                                  {"redirected", false},
                                                  {"navigation_id", id},
                                                  {"cancel", args->cancel()},
                                                  {"handlers", handlers}});
}

// Raises NewWindowRequested and records the verdict once the deferrals are done. A popup would
// open only if the host neither marked the request handled nor supplied a window: both false gives
// opened_popup true, and either one gives false.
void WebView::new_window(const Step& step) {
    auto settlement = std::make_shared<Settlement>(session_->dispatcher());
    auto args = make<NewWindowRequestedArgs>(step.url, step.user_initiated, settlement);
    const auto handlers = new_window_requested_.raise(static_cast<ICoreWebView2*>(this), args.get());
    // step is copied, because the callback may outlive the caller's object. It captures the
    // session and not the view, since writing the record needs nothing else.
    settlement->then([session = session_, args, settlement = settlement.get(), step, handlers] {
        session->write("new_window", {{"url", step.url},
                                      {"user_initiated", step.user_initiated},
                                      {"handled", args->handled()},
                                      {"new_window_set", args->new_window_set()},
                                      {"opened_popup", !args->handled() && !args->new_window_set()},
                                      {"handlers", handlers},
                                      {"deferral", settlement->outcome()}});
    });
}

// Offers a download to the host and records what became of it. The suggested path goes to both the
// operation and the arguments; the record takes its path from the arguments after settlement, so a
// change by the host shows there.
void WebView::download(const Step& step) {
    auto settlement = std::make_shared<Settlement>(session_->dispatcher());
    const std::string path = default_download_path(step.url);
    // The operation reports through this callback, which turns each report into a record of that
    // name with the download's URL. It copies the URL, as the host may keep the operation after
    // this step has ended.
    auto operation =
        make<DownloadOperation>(step.url, [session = session_, url = step.url](std::string_view what) {
            session->write(what, {{"url", url}});
        });
    operation->set_result_file_path(path);
    auto args = make<DownloadStartingArgs>(operation, path, settlement);
    const auto handlers = download_starting_.raise(static_cast<ICoreWebView2*>(this), args.get());
    settlement->then([session = session_, args, settlement = settlement.get(), step, handlers] {
        session->write("download", {{"url", step.url},
                                    {"cancel", args->cancel()},
                                    {"handled", args->handled()},
                                    {"result_file_path", args->result_file_path()},
                                    {"handlers", handlers},
                                    {"deferral", settlement->outcome()}});
    });
}

void WebView::permission(const Step& step) {
    auto settlement = std::make_shared<Settlement>(session_->dispatcher());
    auto args = make<PermissionRequestedArgs>(step.url, step.permission, step.user_initiated, settlement);
    const auto handlers = permission_requested_.raise(static_cast<ICoreWebView2*>(this), args.get());
    // The state is read only after settlement, so an answer given under a deferral, for instance
    // after asking the user, is the one recorded.
    settlement->then([session = session_, args, settlement = settlement.get(), step, handlers] {
        session->write("permission", {{"url", step.url},
                                      {"kind", permission_kind_name(step.permission)},
                                      {"user_initiated", step.user_initiated},
                                      {"state", permission_state_name(args->state())},
                                      {"handlers", handlers},
                                      {"deferral", settlement->outcome()}});
    });
}

void WebView::script_dialog(const Step& step) {
    // Indexed by the dialog kind, so the order must match the values of the WebView2 enumeration,
    // in which alert is 0 and beforeunload is 3.
    static constexpr const char* kNames[] = {"alert", "confirm", "prompt", "beforeunload"};
    auto settlement = std::make_shared<Settlement>(session_->dispatcher());
    // The dialog is attributed to the page's current source, not to an address from the step.
    auto args =
        make<ScriptDialogOpeningArgs>(source_, step.dialog, step.message, step.default_text, settlement);
    // The host may hold the dialog open inside its handler, as a modal one does.
    const auto handlers = script_dialog_opening_.raise(static_cast<ICoreWebView2*>(this), args.get());
    settlement->then([session = session_, args, settlement = settlement.get(), step, handlers] {
        session->write("script_dialog", {{"kind", kNames[step.dialog]},
                                         {"message", step.message},
                                         {"accepted", args->accepted()},
                                         {"result_text", args->result()},
                                         {"handlers", handlers},
                                         {"deferral", settlement->outcome()}});
    });
}

// Reports a failed process to the host. Only the exit of the browser process makes the view
// unusable; other kinds raise the event and leave check_running passing. The flag lives in the
// shared Browser, so it applies to every view that holds the same one.
void WebView::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // The browser is gone before the host hears of it: the view's calls fail
    // from inside the handler on.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) browser_->exited = true;
    auto args = make<ProcessFailedArgs>(kind);
    const auto handlers = process_failed_.raise(static_cast<ICoreWebView2*>(this), args.get());
    session_->write("process_failed", {{"kind", process_failed_kind_name(kind)}, {"handlers", handlers}});
}

// --- events ----------------------------------------------------------------

#define STANDIN_EVENT(Name, Handler, member)                                            \
    STDMETHODIMP WebView::add_##Name(Handler* handler, EventRegistrationToken* token) { \
        return member.add(handler, token);                                              \
    }                                                                                   \
    STDMETHODIMP WebView::remove_##Name(EventRegistrationToken token) { return member.remove(token); }

// Each line defines an add_ and a remove_ method that pass straight to the event member, without
// check_running and without a record; registrations show up through handler_counts instead.
// Main-frame and frame navigation use the same handler types but separate members, so the member
// named here decides which events a handler receives.
STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting_)
STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
STANDIN_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, source_changed_)
STANDIN_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, history_changed_)
STANDIN_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigation_completed_)
STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler,
              frame_navigation_starting_)
STANDIN_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler,
              frame_navigation_completed_)
STANDIN_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler, script_dialog_opening_)
STANDIN_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permission_requested_)
STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, web_message_received_)
STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_requested_)
STANDIN_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler, document_title_changed_)
STANDIN_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler,
              full_screen_changed_)
STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, web_resource_requested_)
STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, window_close_requested_)
STANDIN_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler,
              response_received_)
STANDIN_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler, dom_content_loaded_)
STANDIN_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler, frame_created_)
STANDIN_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, download_starting_)

#undef STANDIN_EVENT

// --- the rest --------------------------------------------------------------

STDMETHODIMP WebView::get_BrowserProcessId(UINT32* id) { return give(id, ::GetCurrentProcessId()); }

// Hands out the environment the view was built with. The view holds its own reference, so the
// environment lives at least as long as the view.
STDMETHODIMP WebView::get_Environment(ICoreWebView2Environment** environment) {
    return give_ref(environment_, environment);
}

// No window opens; the request is only recorded, and it succeeds whatever state the view is in.
STDMETHODIMP WebView::OpenDevToolsWindow() {
    session_->write("open_dev_tools");
    return S_OK;
}

// From here to the end are methods that do no work of their own. Each passes its interface and
// method name to the session and returns the result it gives, leaving its arguments unread and its
// out parameters unwritten.
STDMETHODIMP WebView::CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                     ICoreWebView2CapturePreviewCompletedHandler*) {
    return session_->unimplemented("ICoreWebView2", "CapturePreview");
}
STDMETHODIMP WebView::CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR,
                                                 ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) {
    return session_->unimplemented("ICoreWebView2", "CallDevToolsProtocolMethod");
}
STDMETHODIMP WebView::GetDevToolsProtocolEventReceiver(LPCWSTR,
                                                       ICoreWebView2DevToolsProtocolEventReceiver**) {
    return session_->unimplemented("ICoreWebView2", "GetDevToolsProtocolEventReceiver");
}
STDMETHODIMP WebView::AddHostObjectToScript(LPCWSTR, VARIANT*) {
    return session_->unimplemented("ICoreWebView2", "AddHostObjectToScript");
}
STDMETHODIMP WebView::RemoveHostObjectFromScript(LPCWSTR) {
    return session_->unimplemented("ICoreWebView2", "RemoveHostObjectFromScript");
}
// The name passed is that of the interface that declares the method, so methods of later
// interfaces carry a suffix such as _2 or _3.
STDMETHODIMP WebView::NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) {
    return session_->unimplemented("ICoreWebView2_2", "NavigateWithWebResourceRequest");
}
STDMETHODIMP WebView::get_CookieManager(ICoreWebView2CookieManager**) {
    return session_->unimplemented("ICoreWebView2_2", "get_CookieManager");
}
STDMETHODIMP WebView::TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) {
    return session_->unimplemented("ICoreWebView2_3", "TrySuspend");
}
STDMETHODIMP WebView::Resume() { return session_->unimplemented("ICoreWebView2_3", "Resume"); }
STDMETHODIMP WebView::SetVirtualHostNameToFolderMapping(LPCWSTR, LPCWSTR,
                                                        COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) {
    return session_->unimplemented("ICoreWebView2_3", "SetVirtualHostNameToFolderMapping");
}
STDMETHODIMP WebView::ClearVirtualHostNameToFolderMapping(LPCWSTR) {
    return session_->unimplemented("ICoreWebView2_3", "ClearVirtualHostNameToFolderMapping");
}

}  // namespace velquinor::standin
