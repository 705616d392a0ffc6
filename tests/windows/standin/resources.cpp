/*
 * Implements the objects that carry web traffic between engine and host: header lists with their
 * iterators, requests, responses, deferrals and a download that moves no bytes. Request and
 * response headers both rest on HeaderList, which keeps order and duplicates. Each Response enters
 * itself in a global set guarded by a mutex, so that describe_response, which turns a response
 * into JSON through its COM interface, can also find the header lines that failed to parse.
 * Deferrals report to a shared Settlement, which holds the continuation given to then until the
 * last one has finished, counting them down in tasks on the dispatcher.
 */
#include "resources.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "text.hpp"

namespace velquinor::standin {

namespace {

// The most of a response body the record reads.
constexpr std::size_t kBodyLimit = 64u << 20;

// The engine's own responses, to find the header lines they could not read.
std::mutex g_responses_mutex;
// These pointers own nothing: the constructor adds one and the destructor removes it, both under
// the mutex. An entry therefore never outlives its object.
std::set<const Response*> g_responses;

// Header names compare without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b) {
    // Only A to Z are folded, whatever the locale, so Content-Type matches content-type while
    // bytes of non-ASCII characters must be equal.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// Both arguments take part in deducing T. Callers that pass a bool for a BOOL, or a plain 0 for an
// INT64, must name T or the call does not compile.
template <class T>
HRESULT put_out(T* out, T value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

}  // namespace

// --- headers ---------------------------------------------------------------

STDMETHODIMP HeaderIterator::GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
    if (!name || !value) return E_POINTER;
    // An index equal to the size means past the end, which is also the state of an iterator over
    // no headers.
    if (at_ >= headers_.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    if (const HRESULT hr = co_string(std::string_view(headers_[at_].name), name); FAILED(hr)) return hr;
    // The name is already allocated at this point. A caller does not free outputs of a failed
    // call, so it is released here and the pointer cleared.
    if (const HRESULT hr = co_string(std::string_view(headers_[at_].value), value); FAILED(hr)) {
        ::CoTaskMemFree(*name);
        *name = nullptr;
        return hr;
    }
    return S_OK;
}

STDMETHODIMP HeaderIterator::get_HasCurrentHeader(BOOL* has_current) {
    return put_out<BOOL>(has_current, at_ < headers_.size());
}

STDMETHODIMP HeaderIterator::MoveNext(BOOL* has_next) {
    if (!has_next) return E_POINTER;
    // The index stops at the size. With two headers, moving from 0 gives 1 and TRUE, then 2 and
    // FALSE, and further calls stay at 2 and still return S_OK.
    if (at_ < headers_.size()) ++at_;
    *has_next = at_ < headers_.size();
    return S_OK;
}

// Returns copies in list order, duplicates included. The name must not be null; the callers check
// that first.
std::vector<Header> HeaderList::named(const wchar_t* name) const {
    std::vector<Header> out;
    const std::string wanted = utf8(name);
    for (const auto& h : all)
        if (same_name(h.name, wanted)) out.push_back(h);
    return out;
}

HRESULT HeaderList::first(const wchar_t* name, LPWSTR* value) const {
    if (!name || !value) return E_POINTER;
    const auto found = named(name);
    // A missing header is an error here, while contains and iterator treat it as an ordinary
    // result. Of several headers with one name only the first value is returned; they are not
    // joined.
    if (found.empty()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    return co_string(std::string_view(found.front().value), value);
}

HRESULT HeaderList::contains(const wchar_t* name, BOOL* out) const {
    if (!name || !out) return E_POINTER;
    *out = !named(name).empty();
    return S_OK;
}

// The vector comes by value, so an iterator walks its own snapshot and later changes to the list
// do not disturb it.
HRESULT HeaderList::iterator(std::vector<Header> headers,
                             ICoreWebView2HttpHeadersCollectionIterator** out) const {
    if (!out) return E_POINTER;
    *out = new HeaderIterator(std::move(headers));
    return S_OK;
}

STDMETHODIMP RequestHeaders::GetHeader(LPCWSTR name, LPWSTR* value) { return list_.first(name, value); }
STDMETHODIMP RequestHeaders::GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    // Checked before named converts the name. A name that no header has gives an empty iterator,
    // not an error.
    if (!name) return E_POINTER;
    return list_.iterator(list_.named(name), iterator);
}
STDMETHODIMP RequestHeaders::Contains(LPCWSTR name, BOOL* contains) { return list_.contains(name, contains); }
STDMETHODIMP RequestHeaders::SetHeader(LPCWSTR name, LPCWSTR value) {
    if (!name || !value) return E_INVALIDARG;
    // All headers of that name go, whatever their case, and one new entry is added at the end.
    // Setting a on the list A, B, A leaves B, a.
    RemoveHeader(name);
    list_.all.push_back({utf8(name), utf8(value)});
    return S_OK;
}
STDMETHODIMP RequestHeaders::RemoveHeader(LPCWSTR name) {
    if (!name) return E_INVALIDARG;
    const std::string wanted = utf8(name);
    // Removing a name that is not there also succeeds, which SetHeader relies on for new headers.
    std::erase_if(list_.all, [&](const Header& h) { return same_name(h.name, wanted); });
    return S_OK;
}
STDMETHODIMP RequestHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    return list_.iterator(list_.all, iterator);
}

STDMETHODIMP ResponseHeaders::AppendHeader(LPCWSTR name, LPCWSTR value) {
    if (!name || !value) return E_INVALIDARG;
    // Nothing is replaced, so a response can carry several headers of one name, such as
    // Set-Cookie.
    list_.all.push_back({utf8(name), utf8(value)});
    return S_OK;
}
STDMETHODIMP ResponseHeaders::Contains(LPCWSTR name, BOOL* contains) {
    return list_.contains(name, contains);
}
STDMETHODIMP ResponseHeaders::GetHeader(LPCWSTR name, LPWSTR* value) { return list_.first(name, value); }
STDMETHODIMP ResponseHeaders::GetHeaders(LPCWSTR name,
                                         ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    if (!name) return E_POINTER;
    return list_.iterator(list_.named(name), iterator);
}
STDMETHODIMP ResponseHeaders::GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) {
    return list_.iterator(list_.all, iterator);
}

// --- request and response --------------------------------------------------

STDMETHODIMP Request::get_Uri(LPWSTR* uri) { return co_string(std::string_view(uri_), uri); }
STDMETHODIMP Request::put_Uri(LPCWSTR uri) {
    if (!uri) return E_INVALIDARG;
    uri_ = utf8(uri);
    return S_OK;
}
STDMETHODIMP Request::get_Method(LPWSTR* method) { return co_string(std::string_view(method_), method); }
STDMETHODIMP Request::put_Method(LPCWSTR method) {
    if (!method) return E_INVALIDARG;
    method_ = utf8(method);
    return S_OK;
}
STDMETHODIMP Request::get_Content(IStream** content) { return content_.copy_to(content); }
// Null is accepted and takes the body away, unlike the URI and method setters, which refuse it.
STDMETHODIMP Request::put_Content(IStream* content) {
    content_ = content;
    return S_OK;
}
STDMETHODIMP Request::get_Headers(ICoreWebView2HttpRequestHeaders** headers) {
    return give_ref(headers_, headers);
}

// The header text is parsed once: usable lines go to the headers object, the rest to malformed_.
Response::Response(IStream* content, int status, std::string reason, std::string_view headers)
    : content_(content), status_(status), reason_(std::move(reason)) {
    auto block = parse_headers(headers);
    headers_ = make<ResponseHeaders>(std::move(block.headers));
    malformed_ = std::move(block.malformed);
    // Registration comes last, so a lookup from another thread finds malformed_ already filled.
    std::lock_guard lock(g_responses_mutex);
    g_responses.insert(this);
}

STDMETHODIMP Response::get_Content(IStream** content) { return content_.copy_to(content); }
STDMETHODIMP Response::put_Content(IStream* content) {
    content_ = content;
    return S_OK;
}
STDMETHODIMP Response::get_Headers(ICoreWebView2HttpResponseHeaders** headers) {
    return give_ref(headers_, headers);
}
STDMETHODIMP Response::get_StatusCode(int* status) { return put_out(status, status_); }
STDMETHODIMP Response::put_StatusCode(int status) {
    status_ = status;
    return S_OK;
}
STDMETHODIMP Response::get_ReasonPhrase(LPWSTR* reason) {
    return co_string(std::string_view(reason_), reason);
}
STDMETHODIMP Response::put_ReasonPhrase(LPCWSTR reason) {
    if (!reason) return E_INVALIDARG;
    reason_ = utf8(reason);
    return S_OK;
}

Response::~Response() {
    // The destructor's body runs before the members are destroyed, so a lookup that holds the lock
    // never reads a malformed_ that is going away.
    std::lock_guard lock(g_responses_mutex);
    g_responses.erase(this);
}

// The given pointer is only compared, never followed, so a response that is not in the set gives
// an empty list. The result is copied while the lock is held.
std::vector<std::string> Response::malformed_headers(ICoreWebView2WebResourceResponse* response) {
    std::lock_guard lock(g_responses_mutex);
    for (const Response* own : g_responses)
        if (static_cast<const ICoreWebView2WebResourceResponse*>(own) == response) return own->malformed_;
    return {};
}

// Getters that fail do not stop the description: the status stays 0 and the reason key is left
// out.
Json describe_response(ICoreWebView2WebResourceResponse* response) {
    Json out;
    int status = 0;
    response->get_StatusCode(&status);
    out["status"] = status;
    CoString reason;
    if (SUCCEEDED(response->get_ReasonPhrase(reason.out()))) out["reason"] = utf8(reason.get());

    std::vector<Header> headers;
    ComPtr<ICoreWebView2HttpResponseHeaders> list;
    ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
    if (SUCCEEDED(response->get_Headers(list.out())) && list &&
        SUCCEEDED(list->GetIterator(iterator.out())) && iterator) {
        BOOL has = FALSE;
        // A header that cannot be read is skipped and the walk goes on, but a failed MoveNext ends
        // it, since the same header would come up again forever.
        while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
            CoString name;
            CoString value;
            if (SUCCEEDED(iterator->GetCurrentHeader(name.out(), value.out())))
                headers.push_back({utf8(name.get()), utf8(value.get())});
            if (FAILED(iterator->MoveNext(&has))) break;
        }
    }
    out["headers"] = headers_object(headers);
    if (auto malformed = Response::malformed_headers(response); !malformed.empty())
        out["malformed_headers"] = std::move(malformed);

    // The engine reads the stream from where the host left it, as it would a
    // network response: a stream left at its end gives an empty body.
    ComPtr<IStream> content;
    response->get_Content(content.out());
    std::string body;
    HRESULT read_result = S_OK;
    if (content) {
        char buffer[16384];
        // The limit is tested before each read, so the body can pass 64 MiB by up to 16383 bytes.
        // Reading moves the stream's position, so a second description would start where this one
        // stopped.
        while (body.size() < kBodyLimit) {
            ULONG got = 0;
            read_result = content->Read(buffer, sizeof buffer, &got);
            // Appending comes before the check, so bytes delivered together with an error are
            // kept.
            body.append(buffer, got);
            if (FAILED(read_result) || got == 0) break;
        }
    }
    out["has_content"] = static_cast<bool>(content);
    out["body"] = lossy_utf8(body);
    // Counts the bytes read, which can differ from the length of the converted text above.
    out["body_length"] = body.size();
    // The cast writes the code as a positive number: E_FAIL appears as 2147500037.
    if (FAILED(read_result)) out["read_error"] = static_cast<std::uint32_t>(read_result);
    return out;
}

// --- deferrals -------------------------------------------------------------

HRESULT Settlement::take(IUnknown* args, ICoreWebView2Deferral** out) {
    if (!out) return E_POINTER;
    if (armed_ && outstanding_ == 0) return kInvalidState;  // the event is over
    ++outstanding_;
    taken_ = true;
    *out = new Deferral(shared_from_this(), args);
    return S_OK;
}

void Settlement::then(std::function<void()> next) {
    armed_ = true;
    // With no deferral open the continuation runs at once, inside this call. Otherwise it waits
    // for finish_one.
    if (outstanding_ == 0) {
        next();
        return;
    }
    next_ = std::move(next);
}

// Null means that no deferral was taken. One released without Complete marks the whole event, even
// if others completed.
Json Settlement::outcome() const {
    if (!taken_) return nullptr;
    return incomplete_ ? "released_without_complete" : "completed";
}

void Settlement::done(bool completed) {
    // Posting keeps the continuation out of the host's call to Complete or Release. The captured
    // self keeps the settlement alive when the deferral was its last owner.
    dispatcher_.post([self = shared_from_this(), completed] { self->finish_one(completed); });
}

void Settlement::finish_one(bool completed) {
    if (!completed) incomplete_ = true;
    // With two deferrals open, the first finish leaves 1 and returns; the second reaches 0 and
    // runs next_. If both finish before then is called, then runs the continuation itself.
    if (--outstanding_ > 0 || !armed_ || !next_) return;
    // Moved out and cleared before the call, so that nothing done inside the continuation can
    // start it a second time.
    auto next = std::move(next_);
    next_ = nullptr;
    next();
}

Deferral::~Deferral() {
    // The exchange returns the old value, so only the first of Complete and the destructor
    // reports, and the count drops once per deferral.
    if (!completed_.exchange(true)) settlement_->done(false);
}

STDMETHODIMP Deferral::Complete() {
    if (completed_.exchange(true)) return kInvalidState;
    settlement_->done(true);
    return S_OK;
}

// --- download --------------------------------------------------------------

STDMETHODIMP DownloadOperation::add_BytesReceivedChanged(
    ICoreWebView2BytesReceivedChangedEventHandler* handler, EventRegistrationToken* token) {
    return bytes_received_changed_.add(handler, token);
}
STDMETHODIMP DownloadOperation::remove_BytesReceivedChanged(EventRegistrationToken token) {
    return bytes_received_changed_.remove(token);
}
STDMETHODIMP DownloadOperation::add_EstimatedEndTimeChanged(
    ICoreWebView2EstimatedEndTimeChangedEventHandler* handler, EventRegistrationToken* token) {
    return estimated_end_time_changed_.add(handler, token);
}
STDMETHODIMP DownloadOperation::remove_EstimatedEndTimeChanged(EventRegistrationToken token) {
    return estimated_end_time_changed_.remove(token);
}
STDMETHODIMP DownloadOperation::add_StateChanged(ICoreWebView2StateChangedEventHandler* handler,
                                                 EventRegistrationToken* token) {
    return state_changed_.add(handler, token);
}
STDMETHODIMP DownloadOperation::remove_StateChanged(EventRegistrationToken token) {
    return state_changed_.remove(token);
}
STDMETHODIMP DownloadOperation::get_Uri(LPWSTR* uri) { return co_string(std::string_view(uri_), uri); }
STDMETHODIMP DownloadOperation::get_ContentDisposition(LPWSTR* value) {
    return co_string(std::wstring_view(), value);
}
STDMETHODIMP DownloadOperation::get_MimeType(LPWSTR* value) {
    return co_string(std::wstring_view(L"application/octet-stream"), value);
}
// Sizes are fixed at zero, since no data is received.
STDMETHODIMP DownloadOperation::get_TotalBytesToReceive(INT64* value) { return put_out<INT64>(value, 0); }
STDMETHODIMP DownloadOperation::get_BytesReceived(INT64* value) { return put_out<INT64>(value, 0); }
STDMETHODIMP DownloadOperation::get_EstimatedEndTime(LPWSTR* value) {
    return co_string(std::wstring_view(), value);
}
STDMETHODIMP DownloadOperation::get_ResultFilePath(LPWSTR* value) {
    return co_string(std::string_view(result_file_path_), value);
}
STDMETHODIMP DownloadOperation::get_State(COREWEBVIEW2_DOWNLOAD_STATE* state) {
    return put_out(state, state_);
}
STDMETHODIMP DownloadOperation::get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* reason) {
    // The reason is derived from the state, so the two cannot disagree.
    return put_out(reason, state_ == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED
                               ? COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED
                               : COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
}
STDMETHODIMP DownloadOperation::Cancel() {
    state_ = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
    record_("download_cancel");
    return S_OK;
}
STDMETHODIMP DownloadOperation::Pause() {
    // The attempt is recorded even though the call is refused; Resume does the same, in line with
    // get_CanResume answering FALSE.
    record_("download_pause");
    return E_NOTIMPL;
}
STDMETHODIMP DownloadOperation::Resume() {
    record_("download_resume");
    return E_NOTIMPL;
}
STDMETHODIMP DownloadOperation::get_CanResume(BOOL* value) { return put_out<BOOL>(value, FALSE); }

}  // namespace velquinor::standin
