// The args of the events the engine raises. The engine reads what the host's
// handlers left in them through the plain accessors.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "com.hpp"
#include "resources.hpp"
#include "text.hpp"

namespace velquinor::standin {

// Returns `value` through an [out] parameter.
template <class T, class V>
HRESULT give(T* out, V value) {
    // A null out pointer is refused before anything is written. For the flags, the cast below
    // turns a C++ bool into a BOOL, so true arrives as 1 and false as 0.
    if (!out) return E_POINTER;
    *out = static_cast<T>(value);
    return S_OK;
}

// Carries one navigation to the host before it starts. The constructor fixes the facts, the host
// may change only the cancel flag and the request headers, and the engine then reads cancel(). The
// flag starts false, so a host that does nothing has not cancelled.
class NavigationStartingArgs final
    : public Object<ICoreWebView2NavigationStartingEventArgs, &IID_ICoreWebView2NavigationStartingEventArgs> {
public:
    NavigationStartingArgs(std::string uri, bool user_initiated, bool redirected, UINT64 id)
        : uri_(std::move(uri)), user_initiated_(user_initiated), redirected_(redirected), id_(id) {}

    // By COM convention the host frees the returned string with CoTaskMemFree, so it has to be
    // given a copy and not a pointer into uri_. The same holds for the other LPWSTR getters here.
    STDMETHODIMP get_Uri(LPWSTR* uri) override { return co_string(std::string_view(uri_), uri); }
    STDMETHODIMP get_IsUserInitiated(BOOL* value) override { return give(value, user_initiated_); }
    STDMETHODIMP get_IsRedirected(BOOL* value) override { return give(value, redirected_); }
    STDMETHODIMP get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
        return give_ref(headers_, headers);
    }
    STDMETHODIMP get_Cancel(BOOL* cancel) override { return give(cancel, cancel_); }
    STDMETHODIMP put_Cancel(BOOL cancel) override {
        // BOOL is an int, so any nonzero value counts as true: putting 2 stores true, and
        // get_Cancel then reports 1.
        cancel_ = cancel != FALSE;
        return S_OK;
    }
    // Hosts use this id to match the events of one navigation. Whoever builds the args has to pass
    // the same number to the content-loading, DOM-content-loaded and completed args of that
    // navigation; nothing here checks it.
    STDMETHODIMP get_NavigationId(UINT64* id) override { return give(id, id_); }

    bool cancel() const noexcept { return cancel_; }

private:
    std::string uri_;
    bool user_initiated_;
    bool redirected_;
    UINT64 id_;
    bool cancel_ = false;
    // Made together with the args object instead of being passed to the constructor, so it is set
    // before a handler can ask for it.
    ComPtr<RequestHeaders> headers_ = make<RequestHeaders>();
};

// Success and status are stored as given and not compared, so the caller has to pass a pair that
// fits together.
class NavigationCompletedArgs final : public Object<ICoreWebView2NavigationCompletedEventArgs,
                                                    &IID_ICoreWebView2NavigationCompletedEventArgs> {
public:
    NavigationCompletedArgs(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
        : success_(success), status_(status), id_(id) {}

    STDMETHODIMP get_IsSuccess(BOOL* value) override { return give(value, success_); }
    STDMETHODIMP get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
        return give(value, status_);
    }
    STDMETHODIMP get_NavigationId(UINT64* id) override { return give(id, id_); }

private:
    bool success_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    UINT64 id_;
};

class ContentLoadingArgs final
    : public Object<ICoreWebView2ContentLoadingEventArgs, &IID_ICoreWebView2ContentLoadingEventArgs> {
public:
    explicit ContentLoadingArgs(UINT64 id) : id_(id) {}

    // Reports FALSE for any navigation, even one that later fails; the failure shows in
    // NavigationCompletedArgs instead.
    STDMETHODIMP get_IsErrorPage(BOOL* value) override { return give(value, FALSE); }
    STDMETHODIMP get_NavigationId(UINT64* id) override { return give(id, id_); }

private:
    UINT64 id_;
};

// False stands for a change of URL within the same document, such as a new fragment. Unlike the
// other navigation args, this one has no navigation id to match by.
class SourceChangedArgs final
    : public Object<ICoreWebView2SourceChangedEventArgs, &IID_ICoreWebView2SourceChangedEventArgs> {
public:
    explicit SourceChangedArgs(bool new_document) : new_document_(new_document) {}

    STDMETHODIMP get_IsNewDocument(BOOL* value) override { return give(value, new_document_); }

private:
    bool new_document_;
};

class DOMContentLoadedArgs final
    : public Object<ICoreWebView2DOMContentLoadedEventArgs, &IID_ICoreWebView2DOMContentLoadedEventArgs> {
public:
    explicit DOMContentLoadedArgs(UINT64 id) : id_(id) {}

    STDMETHODIMP get_NavigationId(UINT64* id) override { return give(id, id_); }

private:
    UINT64 id_;
};

// Lets the host answer a request itself. It reads the request and its context, then sets a
// response, either during the handler or later under a deferral. If response() is still null once
// the host is done, the host gave no answer of its own.
class WebResourceRequestedArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs,
                                                     &IID_ICoreWebView2WebResourceRequestedEventArgs> {
public:
    WebResourceRequestedArgs(ComPtr<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                             std::shared_ptr<Settlement> settlement)
        : request_(std::move(request)), context_(context), settlement_(std::move(settlement)) {}

    STDMETHODIMP get_Request(ICoreWebView2WebResourceRequest** request) override {
        return give_ref(request_, request);
    }
    STDMETHODIMP get_Response(ICoreWebView2WebResourceResponse** response) override {
        return response_.copy_to(response);
    }
    STDMETHODIMP put_Response(ICoreWebView2WebResourceResponse* response) override {
        // The last call wins: a second response replaces the first.
        response_ = response;
        return S_OK;
    }
    STDMETHODIMP GetDeferral(ICoreWebView2Deferral** deferral) override {
        // The deferral comes from the Settlement that the args share with the code that built
        // them, so that side can learn that the host will answer after its handler returns. The
        // other GetDeferral methods here work the same way.
        return settlement_->take(this, deferral);
    }
    STDMETHODIMP get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
        return give(context, context_);
    }

    // The response the host set, if any.
    ICoreWebView2WebResourceResponse* response() const noexcept { return response_.get(); }

private:
    ComPtr<Request> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    std::shared_ptr<Settlement> settlement_;
    // Null until the host calls put_Response. response() only lends this pointer, so a caller that
    // needs the response for longer than the args live must take its own reference.
    ComPtr<ICoreWebView2WebResourceResponse> response_;
};

class WebMessageReceivedArgs final
    : public Object<ICoreWebView2WebMessageReceivedEventArgs, &IID_ICoreWebView2WebMessageReceivedEventArgs> {
public:
    // Both forms of the message come from the caller; neither is derived from the other here. For
    // a posted string hi, json is "hi" with its quotes and text is hi without them. For a posted
    // object, json holds the object and text must be nullopt.
    WebMessageReceivedArgs(std::string source, std::string json, std::optional<std::string> text)
        : source_(std::move(source)), json_(std::move(json)), text_(std::move(text)) {}

    STDMETHODIMP get_Source(LPWSTR* source) override { return co_string(std::string_view(source_), source); }
    STDMETHODIMP get_WebMessageAsJson(LPWSTR* json) override {
        return co_string(std::string_view(json_), json);
    }
    STDMETHODIMP TryGetWebMessageAsString(LPWSTR* text) override {
        if (!text) return E_POINTER;
        // Tests whether a string is present, not whether it has content: an empty string message
        // still succeeds. For a message that is not a string, the out pointer is cleared first, so
        // a host that ignores the error does not read or free a stray pointer.
        if (!text_) {
            *text = nullptr;
            return E_INVALIDARG;  // the message is not a string
        }
        return co_string(std::string_view(*text_), text);
    }

private:
    std::string source_;
    std::string json_;
    std::optional<std::string> text_;
};

// Asks the host what to do with a page's request for a new window. The host can supply a window,
// mark the request as handled, or do both, at once or under a deferral. The two answers are stored
// separately, and setting one does not change the other.
class NewWindowRequestedArgs final
    : public Object<ICoreWebView2NewWindowRequestedEventArgs, &IID_ICoreWebView2NewWindowRequestedEventArgs> {
public:
    NewWindowRequestedArgs(std::string uri, bool user_initiated, std::shared_ptr<Settlement> settlement)
        : uri_(std::move(uri)), user_initiated_(user_initiated), settlement_(std::move(settlement)) {}

    STDMETHODIMP get_Uri(LPWSTR* uri) override { return co_string(std::string_view(uri_), uri); }
    STDMETHODIMP put_NewWindow(ICoreWebView2* window) override {
        new_window_ = window;
        return S_OK;
    }
    STDMETHODIMP get_NewWindow(ICoreWebView2** window) override { return new_window_.copy_to(window); }
    STDMETHODIMP put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    STDMETHODIMP get_Handled(BOOL* handled) override { return give(handled, handled_); }
    STDMETHODIMP get_IsUserInitiated(BOOL* value) override { return give(value, user_initiated_); }
    STDMETHODIMP GetDeferral(ICoreWebView2Deferral** deferral) override {
        return settlement_->take(this, deferral);
    }
    STDMETHODIMP get_WindowFeatures(ICoreWebView2WindowFeatures** features) override {
        return give(features, new WindowFeatures());
    }

    bool handled() const noexcept { return handled_; }
    // Tells only whether the host supplied a window, not which one.
    bool new_window_set() const noexcept { return static_cast<bool>(new_window_); }

private:
    std::string uri_;
    bool user_initiated_;
    std::shared_ptr<Settlement> settlement_;
    ComPtr<ICoreWebView2> new_window_;
    bool handled_ = false;
};

// Lets the host cancel a download, move its target file or take over its display. Cancel and
// Handled are independent flags: in WebView2, Handled hides the default download dialog and does
// not stop the download.
class DownloadStartingArgs final
    : public Object<ICoreWebView2DownloadStartingEventArgs, &IID_ICoreWebView2DownloadStartingEventArgs> {
public:
    // The path is not passed on to the operation here; only put_ResultFilePath does that. The
    // caller therefore has to create the operation with the same path.
    DownloadStartingArgs(ComPtr<DownloadOperation> operation, std::string result_file_path,
                         std::shared_ptr<Settlement> settlement)
        : operation_(std::move(operation)),
          result_file_path_(std::move(result_file_path)),
          settlement_(std::move(settlement)) {}

    STDMETHODIMP get_DownloadOperation(ICoreWebView2DownloadOperation** operation) override {
        return give_ref(operation_, operation);
    }
    STDMETHODIMP get_Cancel(BOOL* cancel) override { return give(cancel, cancel_); }
    STDMETHODIMP put_Cancel(BOOL cancel) override {
        cancel_ = cancel != FALSE;
        return S_OK;
    }
    STDMETHODIMP get_ResultFilePath(LPWSTR* path) override {
        return co_string(std::string_view(result_file_path_), path);
    }
    STDMETHODIMP put_ResultFilePath(LPCWSTR path) override {
        // A null path is refused before anything changes, so the earlier path stays in both
        // places.
        if (!path) return E_INVALIDARG;
        result_file_path_ = utf8(path);
        // The operation keeps a path of its own, which the host can reach through
        // get_DownloadOperation. Without this call it would still name the old file.
        operation_->set_result_file_path(result_file_path_);
        return S_OK;
    }
    STDMETHODIMP get_Handled(BOOL* handled) override { return give(handled, handled_); }
    STDMETHODIMP put_Handled(BOOL handled) override {
        handled_ = handled != FALSE;
        return S_OK;
    }
    STDMETHODIMP GetDeferral(ICoreWebView2Deferral** deferral) override {
        return settlement_->take(this, deferral);
    }

    bool cancel() const noexcept { return cancel_; }
    bool handled() const noexcept { return handled_; }
    const std::string& result_file_path() const noexcept { return result_file_path_; }

private:
    ComPtr<DownloadOperation> operation_;
    std::string result_file_path_;
    std::shared_ptr<Settlement> settlement_;
    bool cancel_ = false;
    bool handled_ = false;
};

class PermissionRequestedArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs,
                                                    &IID_ICoreWebView2PermissionRequestedEventArgs> {
public:
    PermissionRequestedArgs(std::string uri, COREWEBVIEW2_PERMISSION_KIND kind, bool user_initiated,
                            std::shared_ptr<Settlement> settlement)
        : uri_(std::move(uri)),
          kind_(kind),
          user_initiated_(user_initiated),
          settlement_(std::move(settlement)) {}

    STDMETHODIMP get_Uri(LPWSTR* uri) override { return co_string(std::string_view(uri_), uri); }
    STDMETHODIMP get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override { return give(kind, kind_); }
    STDMETHODIMP get_IsUserInitiated(BOOL* value) override { return give(value, user_initiated_); }
    STDMETHODIMP get_State(COREWEBVIEW2_PERMISSION_STATE* state) override { return give(state, state_); }
    STDMETHODIMP put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
        // The states run from DEFAULT (0) through ALLOW (1) to DENY (2). A value such as 3 gets
        // E_INVALIDARG and leaves the earlier state in place.
        if (state < COREWEBVIEW2_PERMISSION_STATE_DEFAULT || state > COREWEBVIEW2_PERMISSION_STATE_DENY)
            return E_INVALIDARG;
        state_ = state;
        return S_OK;
    }
    STDMETHODIMP GetDeferral(ICoreWebView2Deferral** deferral) override {
        return settlement_->take(this, deferral);
    }

    COREWEBVIEW2_PERMISSION_STATE state() const noexcept { return state_; }

private:
    std::string uri_;
    COREWEBVIEW2_PERMISSION_KIND kind_;
    bool user_initiated_;
    std::shared_ptr<Settlement> settlement_;
    // Stays at DEFAULT when the host makes no decision, which the engine can tell apart from an
    // explicit allow or deny.
    COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

// Hands a script dialog to the host. Accept and put_ResultText are separate steps: text alone does
// not accept the dialog, so accepted() has to be read before result() means anything. A dialog the
// host never accepts counts as not accepted.
class ScriptDialogOpeningArgs final : public Object<ICoreWebView2ScriptDialogOpeningEventArgs,
                                                    &IID_ICoreWebView2ScriptDialogOpeningEventArgs> {
public:
    ScriptDialogOpeningArgs(std::string uri, COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, std::string message,
                            std::string default_text, std::shared_ptr<Settlement> settlement)
        : uri_(std::move(uri)),
          kind_(kind),
          message_(std::move(message)),
          default_text_(std::move(default_text)),
          settlement_(std::move(settlement)) {}

    STDMETHODIMP get_Uri(LPWSTR* uri) override { return co_string(std::string_view(uri_), uri); }
    STDMETHODIMP get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) override { return give(kind, kind_); }
    STDMETHODIMP get_Message(LPWSTR* message) override {
        return co_string(std::string_view(message_), message);
    }
    STDMETHODIMP Accept() override {
        accepted_ = true;
        return S_OK;
    }
    STDMETHODIMP get_DefaultText(LPWSTR* text) override {
        return co_string(std::string_view(default_text_), text);
    }
    STDMETHODIMP get_ResultText(LPWSTR* text) override { return co_string(std::string_view(result_), text); }
    STDMETHODIMP put_ResultText(LPCWSTR text) override {
        // Null is taken as empty text here, unlike in put_ResultFilePath, which refuses it.
        result_ = text ? utf8(text) : std::string();
        return S_OK;
    }
    STDMETHODIMP GetDeferral(ICoreWebView2Deferral** deferral) override {
        return settlement_->take(this, deferral);
    }

    bool accepted() const noexcept { return accepted_; }
    const std::string& result() const noexcept { return result_; }

private:
    std::string uri_;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind_;
    std::string message_;
    std::string default_text_;
    std::shared_ptr<Settlement> settlement_;
    bool accepted_ = false;
    // Starts empty and is not filled from default_text_. A prompt accepted without put_ResultText
    // therefore yields an empty string, not the suggested text.
    std::string result_;
};

// Carries only the kind of failure. The class implements the first version of this interface,
// which has no exit code or reason.
class ProcessFailedArgs final
    : public Object<ICoreWebView2ProcessFailedEventArgs, &IID_ICoreWebView2ProcessFailedEventArgs> {
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}

    STDMETHODIMP get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
        return give(kind, kind_);
    }

private:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

}  // namespace velquinor::standin
