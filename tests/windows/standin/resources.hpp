// The objects events hand the host besides their args: web resource requests
// and responses with their headers, deferrals, a download, window features.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com.hpp"
#include "dispatcher.hpp"
#include "record.hpp"
#include "rules.hpp"

namespace velquinor::standin {

// Walks a vector of its own, so later changes to the header list it came from do not disturb a
// walk in progress. The position starts on the first header, not before it, so a host reads the
// current header first and moves afterwards.
class HeaderIterator final : public Object<ICoreWebView2HttpHeadersCollectionIterator,
                                           &IID_ICoreWebView2HttpHeadersCollectionIterator> {
public:
    // Taken by value and moved in: a caller passing a temporary pays for no copy, and one passing
    // a named list keeps its own.
    explicit HeaderIterator(std::vector<Header> headers) : headers_(std::move(headers)) {}

    STDMETHODIMP GetCurrentHeader(LPWSTR* name, LPWSTR* value) override;
    STDMETHODIMP get_HasCurrentHeader(BOOL* has_current) override;
    STDMETHODIMP MoveNext(BOOL* has_next) override;

private:
    std::vector<Header> headers_;
    // Index into headers_. For an empty vector, 0 already equals the size, so the index has to be
    // checked against it before an element is read.
    std::size_t at_ = 0;
};

// The headers of either kind, held in the order they were given.
class HeaderList {
public:
    // A vector and not a map, so repeated names stay separate entries with the spelling they came
    // in.
    std::vector<Header> all;

    // Returns copies, so the result stays usable when `all` changes afterwards and can be handed
    // on to iterator().
    std::vector<Header> named(const wchar_t* name) const;
    HRESULT first(const wchar_t* name, LPWSTR* value) const;
    HRESULT contains(const wchar_t* name, BOOL* out) const;
    // Takes the headers to walk as an argument instead of reading `all`, so the full list and the
    // subset from named() can both be walked this way.
    HRESULT iterator(std::vector<Header> headers, ICoreWebView2HttpHeadersCollectionIterator** out) const;
};

// Starts with no headers. Unlike the response side, its interface lets a header be set or removed,
// not only appended.
class RequestHeaders final
    : public Object<ICoreWebView2HttpRequestHeaders, &IID_ICoreWebView2HttpRequestHeaders> {
public:
    // By WebView2's convention the host frees a string returned through LPWSTR* with
    // CoTaskMemFree, so it has to come from the COM task allocator.
    STDMETHODIMP GetHeader(LPCWSTR name, LPWSTR* value) override;
    STDMETHODIMP GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) override;
    STDMETHODIMP Contains(LPCWSTR name, BOOL* contains) override;
    STDMETHODIMP SetHeader(LPCWSTR name, LPCWSTR value) override;
    STDMETHODIMP RemoveHeader(LPCWSTR name) override;
    STDMETHODIMP GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override;

private:
    HeaderList list_;
};

// Starts from a list that is already parsed and can only grow through its interface, which has an
// append but no removal.
class ResponseHeaders final
    : public Object<ICoreWebView2HttpResponseHeaders, &IID_ICoreWebView2HttpResponseHeaders> {
public:
    // The list is taken over as it is: order and repeated names are kept, and joining them is left
    // to whoever reads all().
    explicit ResponseHeaders(std::vector<Header> headers) { list_.all = std::move(headers); }

    STDMETHODIMP AppendHeader(LPCWSTR name, LPCWSTR value) override;
    STDMETHODIMP Contains(LPCWSTR name, BOOL* contains) override;
    STDMETHODIMP GetHeader(LPCWSTR name, LPWSTR* value) override;
    STDMETHODIMP GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) override;
    STDMETHODIMP GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) override;

    // Refers to the live list, not a snapshot: it is good only as long as this object, and
    // appending a header may move the elements, so hold no iterators or element references across
    // an append.
    const std::vector<Header>& all() const noexcept { return list_.all; }

private:
    HeaderList list_;
};

// A request starts as a GET with no body and an empty header object; the put_ methods let the host
// change the first two, and headers change through the object itself.
class Request final : public Object<ICoreWebView2WebResourceRequest, &IID_ICoreWebView2WebResourceRequest> {
public:
    // The header object is made together with the request, so there is one to hand out before any
    // header has been set.
    explicit Request(std::string uri) : uri_(std::move(uri)), headers_(make<RequestHeaders>()) {}

    STDMETHODIMP get_Uri(LPWSTR* uri) override;
    STDMETHODIMP put_Uri(LPCWSTR uri) override;
    STDMETHODIMP get_Method(LPWSTR* method) override;
    STDMETHODIMP put_Method(LPCWSTR method) override;
    STDMETHODIMP get_Content(IStream** content) override;
    STDMETHODIMP put_Content(IStream* content) override;
    STDMETHODIMP get_Headers(ICoreWebView2HttpRequestHeaders** headers) override;

private:
    std::string uri_;
    std::string method_ = "GET";
    // Null until a body is put, since the constructor takes none.
    ComPtr<IStream> content_;
    ComPtr<RequestHeaders> headers_;
};

// The header block given at construction ends up in two places: lines that are headers in
// headers_, the rest in malformed_, so a bad line is still known after parsing.
class Response final
    : public Object<ICoreWebView2WebResourceResponse, &IID_ICoreWebView2WebResourceResponse> {
public:
    // `headers` as CreateWebResourceResponse takes them: CRLF-separated "Name: value" lines.
    Response(IStream* content, int status, std::string reason, std::string_view headers);
    ~Response() override;

    STDMETHODIMP get_Content(IStream** content) override;
    STDMETHODIMP put_Content(IStream* content) override;
    STDMETHODIMP get_Headers(ICoreWebView2HttpResponseHeaders** headers) override;
    STDMETHODIMP get_StatusCode(int* status) override;
    STDMETHODIMP put_StatusCode(int status) override;
    STDMETHODIMP get_ReasonPhrase(LPWSTR* reason) override;
    STDMETHODIMP put_ReasonPhrase(LPCWSTR reason) override;

    // The lines of the header block given to CreateWebResourceResponse that
    // were not headers, when `response` is one of the engine's own.
    static std::vector<std::string> malformed_headers(ICoreWebView2WebResourceResponse* response);

private:
    ComPtr<IStream> content_;
    int status_;
    std::string reason_;
    // Held by its concrete type because all() is not part of the COM interface.
    ComPtr<ResponseHeaders> headers_;
    std::vector<std::string> malformed_;
};

// A response the host set, as the record shows it, read through its
// interface; reads the content stream to its end.
Json describe_response(ICoreWebView2WebResourceResponse* response);

// Whether an event's handlers are done with its args: at once, or once every
// deferral they took is completed (or released without completing).
class Settlement : public std::enable_shared_from_this<Settlement> {
public:
    explicit Settlement(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

    // GetDeferral on `args`.
    HRESULT take(IUnknown* args, ICoreWebView2Deferral** out);
    // Runs `next` now when no deferral is outstanding, else from the message
    // loop once the last one is done. Called once, after the handlers ran.
    void then(std::function<void()> next);
    // What the record says of the deferrals: null when none was taken.
    Json outcome() const;

    // From a deferral, on any thread.
    void done(bool completed);

private:
    // done() may arrive on any thread, but the counters and flags below have neither lock nor
    // atomics, so this must run on the same thread as take() and then().
    void finish_one(bool completed);

    // A reference, so the dispatcher must outlive each settlement, including one that only a
    // deferral still held by the host keeps alive.
    Dispatcher& dispatcher_;
    // Deferrals taken and not yet done: two taken and one completed leave 1, and the continuation
    // still waits.
    int outstanding_ = 0;
    // Needed besides the count, which is 0 both when no deferral was taken and when all are done;
    // outcome() has to tell these apart.
    bool taken_ = false;
    // Keeps what the count loses: whether a deferral was let go without Complete(), as the
    // argument of done() reports.
    bool incomplete_ = false;
    // A deferral can finish while handlers are still running, before then() has supplied a
    // continuation, so a count of 0 is not by itself enough to run next_.
    bool armed_ = false;
    // Empty until then() supplies it; calling an empty std::function throws.
    std::function<void()> next_;
};

// Shares ownership of the settlement, since the host may hold a deferral long after the code that
// raised the event has returned.
class Deferral final : public Object<ICoreWebView2Deferral, &IID_ICoreWebView2Deferral> {
public:
    Deferral(std::shared_ptr<Settlement> settlement, IUnknown* args)
        : settlement_(std::move(settlement)), args_(args) {}
    // The last release without Complete() ends here, the only point where such a deferral can
    // still be reported as done but not completed.
    ~Deferral() override;

    STDMETHODIMP Complete() override;

private:
    std::shared_ptr<Settlement> settlement_;
    ComPtr<IUnknown> args_;  // the args stay readable until the deferral is done
    // One deferral must count once, though Complete() may be called twice and the destructor
    // follows in any case; a second report would take the count too low. Atomic because these
    // calls may come from different threads.
    std::atomic<bool> completed_{false};
};

// Answers each property with zero. As HasPosition and HasSize are FALSE, the zeros for position
// and size mean "not given", not a window of size 0 at the origin.
class WindowFeatures final : public Object<ICoreWebView2WindowFeatures, &IID_ICoreWebView2WindowFeatures> {
public:
    STDMETHODIMP get_HasPosition(BOOL* value) override { return zero(value); }
    STDMETHODIMP get_HasSize(BOOL* value) override { return zero(value); }
    STDMETHODIMP get_Left(UINT32* value) override { return zero(value); }
    STDMETHODIMP get_Top(UINT32* value) override { return zero(value); }
    STDMETHODIMP get_Height(UINT32* value) override { return zero(value); }
    STDMETHODIMP get_Width(UINT32* value) override { return zero(value); }
    STDMETHODIMP get_ShouldDisplayMenuBar(BOOL* value) override { return zero(value); }
    STDMETHODIMP get_ShouldDisplayStatus(BOOL* value) override { return zero(value); }
    STDMETHODIMP get_ShouldDisplayToolbar(BOOL* value) override { return zero(value); }
    STDMETHODIMP get_ShouldDisplayScrollBars(BOOL* value) override { return zero(value); }

private:
    // BOOL is a signed and UINT32 an unsigned integer, so a template lets one body serve both
    // kinds of property.
    template <class T>
    static HRESULT zero(T* value) {
        // A null out pointer is refused before the write.
        if (!value) return E_POINTER;
        *value = 0;
        return S_OK;
    }
};

// A download that begins in progress, with three events that each keep their own handlers.
class DownloadOperation final
    : public Object<ICoreWebView2DownloadOperation, &IID_ICoreWebView2DownloadOperation> {
public:
    // The callback receives a view, so it has to copy the text if it keeps it beyond the call.
    DownloadOperation(std::string uri, std::function<void(std::string_view)> record)
        : uri_(std::move(uri)), record_(std::move(record)) {}

    // Separate from the constructor, so the path is empty until this is called.
    void set_result_file_path(std::string path) { result_file_path_ = std::move(path); }

    // The token belongs to this event alone; it has to go back to the matching remove_ method, not
    // to that of another event.
    STDMETHODIMP add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler* handler,
                                          EventRegistrationToken* token) override;
    STDMETHODIMP remove_BytesReceivedChanged(EventRegistrationToken token) override;
    STDMETHODIMP add_EstimatedEndTimeChanged(ICoreWebView2EstimatedEndTimeChangedEventHandler* handler,
                                             EventRegistrationToken* token) override;
    STDMETHODIMP remove_EstimatedEndTimeChanged(EventRegistrationToken token) override;
    STDMETHODIMP add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                  EventRegistrationToken* token) override;
    STDMETHODIMP remove_StateChanged(EventRegistrationToken token) override;
    STDMETHODIMP get_Uri(LPWSTR* uri) override;
    STDMETHODIMP get_ContentDisposition(LPWSTR* value) override;
    STDMETHODIMP get_MimeType(LPWSTR* value) override;
    STDMETHODIMP get_TotalBytesToReceive(INT64* value) override;
    STDMETHODIMP get_BytesReceived(INT64* value) override;
    STDMETHODIMP get_EstimatedEndTime(LPWSTR* value) override;
    STDMETHODIMP get_ResultFilePath(LPWSTR* value) override;
    STDMETHODIMP get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) override;
    STDMETHODIMP get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) override;
    STDMETHODIMP Cancel() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Resume() override;
    STDMETHODIMP get_CanResume(BOOL* value) override;

private:
    std::string uri_;
    std::string result_file_path_;
    std::function<void(std::string_view)> record_;
    COREWEBVIEW2_DOWNLOAD_STATE state_ = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    Event<ICoreWebView2BytesReceivedChangedEventHandler> bytes_received_changed_{"BytesReceivedChanged"};
    Event<ICoreWebView2EstimatedEndTimeChangedEventHandler> estimated_end_time_changed_{
        "EstimatedEndTimeChanged"};
    Event<ICoreWebView2StateChangedEventHandler> state_changed_{"StateChanged"};
};

}  // namespace velquinor::standin
