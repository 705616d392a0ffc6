// The update request over WinHTTP: the Windows build's transport, with the
// same rules as the one over libcurl (https only, also for redirects;
// certificate and host name always checked; the same limits).
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <fmt/format.h>
#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/win32/text.hpp"
#include "update/http.hpp"
#include "url/url.hpp"

namespace velquinor::update {
namespace {

using Clock = std::chrono::steady_clock;

// As many redirects as the other transport follows.
constexpr int kMaxRedirects = 10;
// A connection that does not come up in this time has failed, unless the
// whole request has a shorter time-out.
constexpr auto kConnectLimit = std::chrono::seconds(60);

// WinHTTP's codes that a request can end with, for systems whose winhttp.dll
// carries no texts for them (Wine's has none).
std::string_view winhttp_text(DWORD code) {
    // An empty result means there is no text for the code here; system_error then falls back to
    // the number alone.
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return "The operation timed out";
        case ERROR_WINHTTP_INTERNAL_ERROR:
            return "An internal error occurred in the HTTP client";
        case ERROR_WINHTTP_INVALID_URL:
            return "The URL is invalid";
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return "The URL's scheme could not be recognized";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "The server name or address could not be resolved";
        case ERROR_WINHTTP_OPERATION_CANCELLED:
            return "The operation was cancelled";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "A connection with the server could not be established";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "The connection with the server was ended abnormally";
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            return "The server's certificate has expired or is not yet valid";
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return "The server's certificate is not for this host name";
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            return "The server's certificate is issued by an authority that is not trusted";
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
            return "The revocation of the server's certificate could not be checked";
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
            return "The server's certificate is invalid";
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            return "The server's certificate has been revoked";
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
            return "The server's certificate is not for server authentication";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return "An error occurred in the secure channel (TLS), for example in the server's certificate";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "A security error occurred in the server's certificate or the secure channel";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "The server's answer is invalid or not understood";
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return "The redirect failed";
        default:
            return {};
    }
}

// Tries the text in WinHTTP's module, then winhttp_text, then the bare number. When the module has
// no text, ERROR_WINHTTP_TIMEOUT (12002) becomes "The operation timed out (error 12002)".
std::string system_error(DWORD code) {
    // WinHTTP's own codes have their texts in its module; others are the system's.
    if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_LAST) return platform::win32::error_text(code);
    // FormatMessageW allocates the text itself and stores its address here, hence the cast of a
    // pointer to a pointer. The memory is released with LocalFree below, after the text has been
    // copied; on failure the pointer stays null and the view is empty.
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_HMODULE,
        ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring_view view(buffer ? buffer : L"", buffer ? n : 0);
    // System messages usually end in a full stop and a line break. Both are cut so that the error
    // number can follow on the same line.
    while (!view.empty() &&
           (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ' || view.back() == L'.'))
        view.remove_suffix(1);
    std::string text = platform::win32::to_utf8_lossy(view);
    if (buffer) ::LocalFree(buffer);
    if (text.empty()) text = winhttp_text(code);
    return text.empty() ? fmt::format("error {}", code) : fmt::format("{} (error {})", text, code);
}

// What WinHTTP found wrong with a server's certificate or the secure
// channel, from the flags of its secure-failure notice.
std::string secure_failure_text(DWORD flags) {
    // The flags are a bit mask, so several reasons can hold at once and are joined with "; " in
    // the order of this table. A wrong host name together with a passed date gives both texts, the
    // host name first.
    constexpr std::pair<DWORD, std::string_view> kReasons[] = {
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "the server's certificate is not for this host name"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
         "the server's certificate has expired or is not yet valid"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA,
         "the server's certificate is issued by an authority that is not trusted"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "the server's certificate has been revoked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED,
         "the revocation of the server's certificate could not be checked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "the server's certificate is invalid"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE,
         "the server's certificate is not for server authentication"},
        {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "an error occurred in the secure channel"},
    };
    std::string text;
    for (const auto& [flag, reason] : kReasons) {
        if (!(flags & flag)) continue;
        if (!text.empty()) text += "; ";
        text += reason;
    }
    // Bits that match no entry still leave a trace: a lone unknown 0x100 reads "secure failure
    // 0x00000100".
    return text.empty() ? fmt::format("secure failure 0x{:08X}", flags) : text;
}

// The default argument is evaluated at the call, before the formatting here can overwrite the
// thread's last error. Call this straight after the function that failed, or pass a code saved
// earlier.
Unexpected<Error> fail_with(std::string_view what, DWORD code = ::GetLastError()) {
    return fail(fmt::format("{}: {}", what, system_error(code)));
}

// Sole owner of one WinHTTP handle. It can be moved but not copied, and a move leaves the source
// empty, so two objects do not close the same handle.
class Internet {
public:
    Internet() = default;
    explicit Internet(HINTERNET h) : h_(h) {}
    Internet(const Internet&) = delete;
    Internet& operator=(const Internet&) = delete;
    Internet(Internet&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Internet& operator=(Internet&& o) noexcept {
        // Without this test, moving an object onto itself would close the handle it is meant to
        // keep.
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    ~Internet() { reset(); }
    HINTERNET get() const noexcept { return h_; }
    explicit operator bool() const noexcept { return h_ != nullptr; }
    void reset() noexcept {
        // The member is cleared before the close, so a second reset, or the destructor after a
        // reset, finds null and does nothing.
        if (h_) ::WinHttpCloseHandle(std::exchange(h_, nullptr));
    }
    // For a handle closed elsewhere (the certificate check closes its request).
    HINTERNET release_closed() noexcept { return std::exchange(h_, nullptr); }

private:
    HINTERNET h_ = nullptr;
};

// The three deleters below let unique_ptr release the certificate API's objects on each return
// path; unique_ptr does not call them for null.
struct StoreCloser {
    void operator()(HCERTSTORE s) const noexcept { ::CertCloseStore(s, 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;
struct CertFree {
    void operator()(const CERT_CONTEXT* c) const noexcept { ::CertFreeCertificateContext(c); }
};
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertFree>;
struct ChainFree {
    void operator()(const CERT_CHAIN_CONTEXT* c) const noexcept { ::CertFreeCertificateChain(c); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// The certificates of a PEM (or DER) file, in a store of their own.
Result<Store> load_certificates(const std::string& path) {
    // Binary mode, since a DER file is raw bytes that a text-mode read on Windows could change.
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read the certificate file {}", path));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An in-memory store that starts empty and is separate from the system's stores, so only what
    // the file holds is found in it.
    Store store(::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!store) return fail_with("cannot create a certificate store");
    int added = 0;
    // Counts what really went in, so that a file whose blocks are all damaged is reported as
    // holding no certificate.
    const auto add_der = [&](const BYTE* der, DWORD size) {
        if (::CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der, size,
                                               CERT_STORE_ADD_ALWAYS, nullptr))
            ++added;
    };
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    // Walks the PEM blocks one by one. The search position moves past a block before it is
    // decoded, so a block that cannot be decoded is skipped by the continue below and cannot be
    // found again. A begin line without an end line stops the walk, and the blocks already added
    // stay.
    for (std::size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
        const std::size_t end = text.find(kEnd, at);
        if (end == std::string::npos) break;
        const std::string block = text.substr(at, end + kEnd.size() - at);
        at = end + kEnd.size();
        // Decoding takes two calls: the first, without a buffer, reports the size in bytes, and
        // the second fills a buffer of that size.
        DWORD size = 0;
        if (!::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                    nullptr, &size, nullptr, nullptr))
            continue;
        std::string der(size, '\0');
        if (::CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                   reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
            add_der(reinterpret_cast<const BYTE*>(der.data()), size);
    }
    // Only a file without a PEM begin line is tried as one DER certificate; a file with broken PEM
    // blocks is not read a second way.
    if (added == 0 && text.find(kBegin) == std::string::npos && !text.empty())
        add_der(reinterpret_cast<const BYTE*>(text.data()), static_cast<DWORD>(text.size()));
    if (added == 0) return fail(fmt::format("the certificate file {} holds no certificate", path));
    return store;
}

// What the status callback of one request needs and learns.
struct CertificateCheck {
    // Borrowed from Client, which keeps the store open while its requests run.
    HCERTSTORE trusted = nullptr;  // only these roots, when set
    // Set by on_status while WinHttpSendRequest is running and read by exchange() after that call
    // returns.
    std::optional<std::string> refused;
    std::optional<DWORD> secure_failure;  // WinHTTP's own refusal, with its reasons
};

// The server's chain must end in a certificate of the given file. WinHTTP
// itself was told to accept an unknown root only; the host name, dates and
// every other part of the chain it checks as always.
std::optional<std::string> verify_against(HINTERNET request, HCERTSTORE trusted) {
    // The query hands over a certificate context that the caller must free, so it goes straight
    // into an owner below.
    const CERT_CONTEXT* raw = nullptr;
    DWORD size = sizeof raw;
    if (!::WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) || !raw)
        return "the server's certificate cannot be read: " + system_error(::GetLastError());
    Certificate server(raw);
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    const CERT_CHAIN_CONTEXT* chain_raw = nullptr;
    // The given store only helps to find issuers; being in it does not make a root trusted for
    // this call. That is why a private root still shows up as untrusted in the status examined
    // below, and why the root is looked up in the store separately.
    if (!::CertGetCertificateChain(nullptr, server.get(), nullptr, trusted, &para, 0, nullptr, &chain_raw) ||
        !chain_raw)
        return "the server's certificate chain cannot be built: " + system_error(::GetLastError());
    Chain chain(chain_raw);
    if (chain->cChain == 0 || chain->rgpChain[0]->cElement == 0)
        return std::string("the server sent no certificate");
    // The first simple chain starts with the server's certificate at element 0 and climbs to its
    // issuers, so the last element is the top. The count was tested above, as the subtraction
    // would wrap around on an empty chain.
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    const CERT_CONTEXT* root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    // The chain's end must be one of the given certificates and sign itself.
    Certificate found(
        ::CertFindCertificateInStore(trusted, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root, nullptr));
    if (!found)
        return std::string("the server's certificate is not issued by a certificate of the given file");
    // An untrusted root is expected here, since the match in the store has replaced that test, and
    // no revocation check was asked for. Other bits still refuse the chain, among them a partial
    // chain: a given certificate that is only an intermediate does not pass as the top.
    const DWORD allowed = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN |
                          CERT_TRUST_IS_OFFLINE_REVOCATION;
    if (chain->TrustStatus.dwErrorStatus & ~allowed)
        return fmt::format("the server's certificate chain is not valid (status 0x{:08X})",
                           chain->TrustStatus.dwErrorStatus & ~allowed);
    return std::nullopt;
}

void CALLBACK on_status(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID info,
                        DWORD size) noexcept {
    // The context is the CertificateCheck passed to WinHttpSendRequest; a notice that comes
    // without one has nowhere to store its result.
    if (!context) return;
    auto* check = reinterpret_cast<CertificateCheck*>(context);
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE) {
        // The flags are copied because the memory behind info belongs to WinHTTP and is valid only
        // during the callback.
        if (info && size >= sizeof(DWORD)) check->secure_failure = *static_cast<const DWORD*>(info);
        return;
    }
    // The sending notice comes when the connection is up and the server's certificate can be read,
    // but before the request goes out. Without a given store, WinHTTP's own check is the one that
    // counts and there is nothing to do here.
    if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || !check->trusted) return;
    check->refused = verify_against(request, check->trusted);
    // Nothing is sent to a server that failed the check.
    if (check->refused) ::WinHttpCloseHandle(request);
}

bool successful(DWORD status) { return status >= 200 && status <= 299; }
// The statuses whose Location is followed. Others in the 3xx range, such as 300 and 304, go back
// to the caller with an empty body.
bool redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Reads one header in two calls: the first has no buffer and is expected to fail with
// ERROR_INSUFFICIENT_BUFFER, giving the size needed. Any other outcome, such as a missing header,
// gives none.
std::optional<std::wstring> header(HINTERNET request, DWORD which) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    // Sizes are in bytes, not characters. For a 5-character value the first call reports 12 bytes
    // with the terminator, the buffer gets 7 characters, the second call reports 10 bytes without
    // the terminator, and the resize leaves 5.
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    if (!::WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    value.resize(size / sizeof(wchar_t));
    return value;
}

// The milliseconds left before `deadline`, for WinHTTP's time-outs (at least 1).
int left_ms(std::optional<Clock::time_point> deadline, std::chrono::milliseconds cap) {
    // The shorter of the cap and the time left: with a cap of 60 s and 1,500 ms to go the result
    // is 1500, and without a deadline it is 60000.
    auto left = cap;
    if (deadline)
        left =
            std::min(left, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()));
    // A deadline already passed gives a negative count, which becomes 1. Zero must not reach
    // WinHTTP, where it means no time-out at all.
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 1, INT_MAX));
}

// One exchange; its answer, a redirect's target, or a transport failure.
struct Hop {
    DWORD status = 0;
    // Set only for a redirect status that carries a Location header; get() takes its absence as
    // the final answer.
    std::optional<std::string> location;
    // An error here means the status arrived but the body was lost. It is passed on beside the
    // status, unlike a failure of exchange() itself, which ends the request without an answer.
    Result<std::string> body = std::string();
};

// Carries one request through its redirects. open() must succeed before get(), which uses the
// session and the certificate store set up there.
class Client {
public:
    explicit Client(const HttpRequest& request) : request_(request) {
        // Fixed once at construction, so set-up, each redirect and the reading of the body share
        // one allowance and a redirect does not start it again.
        if (request.timeout) deadline_ = Clock::now() + *request.timeout;
    }

    Result<void> open() {
        auto agent = platform::win32::to_wide(request_.user_agent);
        if (!agent) return fail("the user agent is not valid text");
        // Loaded before the session is opened, so a bad certificate file ends the request before
        // any network use.
        if (request_.ca_bundle) {
            auto store = load_certificates(*request_.ca_bundle);
            if (!store) return Unexpected(store.error());
            trusted_ = std::move(*store);
        }
        std::wstring proxy;
        // The default asks the system for its proxy. no_proxy wins over a named proxy when both
        // are set, and a named proxy that is empty or not valid text is an error, so the request
        // does not quietly go out another way.
        DWORD access = WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
        if (request_.no_proxy) {
            access = WINHTTP_ACCESS_TYPE_NO_PROXY;
        } else if (request_.proxy) {
            auto named = platform::win32::to_wide(*request_.proxy);
            if (!named || named->empty()) return fail("the proxy address is not valid text");
            proxy = std::move(*named);
            access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
        }
        const wchar_t* proxy_name = proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str();
        session_ = Internet(::WinHttpOpen(agent->c_str(), access, proxy_name, WINHTTP_NO_PROXY_BYPASS, 0));
        // Systems before Windows 8.1 know only the older proxy settings.
        if (!session_ && access == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY)
            session_ = Internet(::WinHttpOpen(agent->c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session_) return fail_with("cannot start the HTTP client");
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
        // A system that does not know TLS 1.3 refuses the combined value as a whole, so TLS 1.2 is
        // then asked for alone. If that is refused too, the request fails and does not run with
        // the system's default versions.
        if (!::WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                                sizeof protocols)) {
            protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
            if (!::WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                                    sizeof protocols))
                return fail_with("the HTTP client refused the TLS versions");
        }
        return {};
    }

    Result<HttpResponse> get() {
        auto target = url::parse(request_.url);
        if (!target) return fail("the URL cannot be used: " + target.error().text);
        // Up to ten redirects are followed, which makes at most eleven exchanges: the count is 0
        // for the first and 10 for the last, and a redirect answered to that last one is an error.
        for (int redirects = 0;; ++redirects) {
            auto hop = exchange(*target);
            if (!hop) return Unexpected(hop.error());
            // A redirect status without a Location header also ends here, as an unsuccessful
            // answer with its status and an empty body.
            if (!hop->location) {
                if (!successful(hop->status))
                    return HttpResponse{static_cast<long>(hop->status), std::string()};
                return HttpResponse{static_cast<long>(hop->status), std::move(hop->body)};
            }
            if (redirects == kMaxRedirects)
                return fail(fmt::format("Maximum ({}) redirects followed", kMaxRedirects));
            auto next = url::parse(*hop->location, &*target);
            if (!next) return fail("the redirect's address cannot be used: " + next.error().text);
            if (next->scheme() != "https")
                return fail(
                    fmt::format("a redirect to {}: is refused: only https is followed", next->scheme()));
            target = std::move(next);
        }
    }

private:
    // Makes one request on a connection handle of its own. The session is shared between
    // exchanges; the other handles close when this returns, the request before its connection
    // because it is declared later.
    Result<Hop> exchange(const url::Url& target) {
        if (target.scheme() != "https")
            return fail(fmt::format("Protocol \"{}\" is not used: only https", target.scheme()));
        if (!target.username().empty() || !target.password().empty())
            return fail("a URL with credentials is not used");
        std::string host = target.host_text();
        // An IPv6 address is written in brackets in a URL but passed to WinHTTP without them:
        // "[::1]" becomes "::1".
        if (host.size() > 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        auto whost = platform::win32::to_wide(host);
        if (!whost || whost->empty()) return fail("the URL has no host");
        // Path and query are joined again into what the request line carries: "/check" with the
        // query "v=1" gives "/check?v=1". A fragment is left out, as it is not part of an HTTP
        // request.
        std::string path = target.pathname().empty() ? "/" : target.pathname();
        if (target.query()) path += "?" + *target.query();
        auto wpath = platform::win32::to_wide(path);
        if (!wpath) return fail("the URL's path is not valid text");
        const INTERNET_PORT port = target.port_number().value_or(INTERNET_DEFAULT_HTTPS_PORT);

        // This only prepares a handle for the host and port; the network is first used by
        // WinHttpSendRequest below.
        Internet connection(::WinHttpConnect(session_.get(), whost->c_str(), port, 0));
        if (!connection) return fail_with("cannot connect");
        Internet request(::WinHttpOpenRequest(connection.get(), L"GET", wpath->c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              WINHTTP_FLAG_SECURE));
        if (!request) return fail_with("cannot make the request");

        // Redirects are followed here, one at a time, so that each target's
        // scheme is checked before anything is sent to it.
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy))
            return fail_with("the HTTP client refused the option REDIRECT_POLICY");
        // The stall limit bounds every wait for bytes; the whole request's
        // time-out, when set, bounds the rest.
        const std::chrono::milliseconds stall = request_.low_speed_time;
        // The order is resolve, connect, send, receive. The values are worked out again for each
        // exchange, so later ones get what is left: with a 5 s time-out of which 2 s are used,
        // each of the four is about 3000 ms at most.
        if (!::WinHttpSetTimeouts(request.get(), left_ms(deadline_, kConnectLimit),
                                  left_ms(deadline_, kConnectLimit), left_ms(deadline_, stall),
                                  left_ms(deadline_, stall)))
            return fail_with("the HTTP client refused the time-outs");
        // WinHTTP gets the address of this local object, so it must live through the send. It is
        // destroyed before the request handle closes, which is why the notices chosen below must
        // not include those for closing handles: they would reach an object that is gone.
        CertificateCheck check;
        if (trusted_) {
            // Only the root may be one the system does not know: it is
            // then checked against the given file when the connection is up.
            check.trusted = trusted_.get();
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
            if (!::WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
                return fail_with("the HTTP client refused the option SECURITY_FLAGS");
        }
        // The secure-failure notice says why WinHTTP refused a server's
        // certificate; its error code alone does not.
        const DWORD notices =
            WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | (trusted_ ? WINHTTP_CALLBACK_FLAG_SEND_REQUEST : DWORD{0});
        if (::WinHttpSetStatusCallback(request.get(), &on_status, notices, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK)
            return fail_with("the HTTP client refused the certificate check");

        std::wstring headers;
        // Each header ends in CRLF, as WinHTTP expects in one joined string. A name or value that
        // cannot be converted fails the request, so no header is silently left out.
        for (const auto& [name, value] : request_.headers) {
            auto line = platform::win32::to_wide(name + ": " + value);
            if (!line) return fail("a request header is not valid text");
            headers += *line + L"\r\n";
        }
        // The session was opened without the asynchronous flag, so this returns after the request
        // has been sent or has failed, and the check can be read straight afterwards.
        const BOOL sent = ::WinHttpSendRequest(
            request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
            static_cast<DWORD>(headers.size()), WINHTTP_NO_REQUEST_DATA, 0, 0,
            reinterpret_cast<DWORD_PTR>(&check));
        // Tested before the result of the send: a refusal closes the handle inside the callback,
        // and the send's own error would only speak of a cancelled operation. The handle is then
        // dropped without a close, since closing it twice is an error.
        if (check.refused) {
            (void)request.release_closed();
            return fail("TLS: " + *check.refused);
        }
        if (!sent) {
            // Saved first, before other calls can change the thread's last error. The reasons from
            // the secure-failure notice are preferred to this code when there are any.
            const DWORD code = ::GetLastError();
            if (check.secure_failure) return fail("TLS: " + secure_failure_text(*check.secure_failure));
            return fail_with("the request could not be sent", code);
        }
        if (!::WinHttpReceiveResponse(request.get(), nullptr)) return fail_with("no answer arrived");

        Hop hop;
        DWORD status = 0;
        DWORD size = sizeof status;
        // The number flag makes WinHTTP write the status as a DWORD instead of text.
        if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return fail_with("the answer has no status");
        hop.status = status;
        if (redirect(status))
            if (auto location = header(request.get(), WINHTTP_QUERY_LOCATION))
                hop.location = platform::win32::to_utf8_lossy(*location);
        // Only a successful answer's body is read.
        if (!successful(status)) return hop;
        hop.body = read_body(request.get());
        return hop;
    }

    // Collects the body chunk by chunk until WinHTTP reports its end. A failure on the way drops
    // what was read, so a caller gets a whole body or an error.
    Result<std::string> read_body(HINTERNET request) {
        std::string body;
        // Fewer than 1 byte a second over the stall limit ends the transfer,
        // as does the whole request's time-out.
        const auto stall = request_.low_speed_time;
        auto window_start = Clock::now();
        std::size_t window_bytes = 0;
        char buffer[16384];
        for (;;) {
            DWORD got = 0;
            // A server that goes fully silent is caught here, by the receive time-out set on the
            // request; the window below catches one that keeps sending, but too slowly.
            if (!::WinHttpReadData(request, buffer, sizeof buffer, &got))
                return fail("error reading the response body: " + system_error(::GetLastError()));
            // Zero bytes mark the end of the body. This comes before the deadline test, so a body
            // whose last bytes arrived in time is returned even if the end is noticed late.
            if (got == 0) return body;
            // body.size() stays at or below kMaxBodyBytes, so the subtraction cannot wrap around.
            // The limit is 4,194,304 bytes: with 4,194,000 read, a chunk of 304 still fits and one
            // of 305 fails.
            if (got > kMaxBodyBytes - body.size())
                return fail(fmt::format("the response body is larger than {} bytes", kMaxBodyBytes));
            body.append(buffer, got);
            const auto now = Clock::now();
            if (deadline_ && now >= *deadline_)
                return fail("error reading the response body: the request's time-out passed");
            window_bytes += got;
            // Speed is judged over successive windows, not over the whole transfer. With a limit
            // of 60 s, a window that closes with 59 bytes fails, while one with 60 passes and
            // counting starts again from zero.
            if (now - window_start >= stall) {
                if (window_bytes < static_cast<std::size_t>(stall.count()))
                    return fail(fmt::format(
                        "error reading the response body: less than 1 byte a second for {} seconds",
                        stall.count()));
                window_start = now;
                window_bytes = 0;
            }
        }
    }

    // A reference, so the request must outlive the client; https_get holds both for the length of
    // one call.
    const HttpRequest& request_;
    std::optional<Clock::time_point> deadline_;
    // Declared before the session, so on destruction the session closes first and the store its
    // requests pointed to goes last.
    Store trusted_;
    Internet session_;
};

}  // namespace

// Builds a new client and session for each call, so nothing is shared between calls, and a failed
// set-up is returned before any request is tried.
Result<HttpResponse> https_get(const HttpRequest& request) {
    Client client(request);
    if (auto opened = client.open(); !opened) return Unexpected(opened.error());
    return client.get();
}

}  // namespace velquinor::update
