#include "update/http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <fmt/format.h>
#include <memory>
#include <mutex>

// Older headers do not have it; the library's bit is the same.
#ifndef CURL_VERSION_THREADSAFE
#define CURL_VERSION_THREADSAFE (1 << 30)
#endif

namespace velquinor::update {
namespace {

// libcurl and the libraries it pulls in (TLS, LDAP, SSH, Kerberos) are loaded
// by the first request, on the worker thread that makes it, rather than
// before main: the shell's start-up does not wait for them. The names below
// stand for the library's functions of the same name.
struct Curl {
    curl_version_info_data* (*version_info)(CURLversion);
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

// Filled once by load_curl(); read only after it has answered.
Curl g_curl{};

// Loaded, resolved and set up once, and never torn down: the process may end
// while a request is still running on a worker thread.
Result<void> load_curl() {
    // Both trivially destructible, so nothing runs at exit while a worker may
    // still read them; the error text, when there is one, is never freed.
    static std::once_flag once;
    static const std::string* error = nullptr;
    std::call_once(once, [] {
        Curl& curl = g_curl;
        constexpr const char* kLibrary = "libcurl.so.4";
        void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = ::dlerror();
            error = new std::string(
                fmt::format("the HTTP library {} could not be loaded: {}", kLibrary, why ? why : "unknown"));
            return;
        }
        bool complete = true;
        auto resolve = [&]<class F>(F*& slot, const char* name) {
            slot = reinterpret_cast<F*>(::dlsym(lib, name));
            if (!slot && complete) {
                complete = false;
                error = new std::string(fmt::format("the HTTP library {} has no {}", kLibrary, name));
            }
        };
        resolve(curl.version_info, "curl_version_info");
        resolve(curl.global_init, "curl_global_init");
        resolve(curl.easy_init, "curl_easy_init");
        resolve(curl.easy_cleanup, "curl_easy_cleanup");
        resolve(curl.easy_setopt, "curl_easy_setopt");
        resolve(curl.easy_getinfo, "curl_easy_getinfo");
        resolve(curl.easy_perform, "curl_easy_perform");
        resolve(curl.easy_strerror, "curl_easy_strerror");
        resolve(curl.slist_append, "curl_slist_append");
        resolve(curl.slist_free_all, "curl_slist_free_all");
        if (!complete) return;
        // The library's global set-up runs here, on a worker, while the
        // window's threads run. That is sound only in a build that says its
        // set-up is thread-safe (7.84 and later, built so): the set-up then
        // runs under the library's own lock; the TLS libraries it starts
        // (OpenSSL 3, GnuTLS 3.3 and later) set themselves up once under
        // their own locks, so a toolkit thread using them meanwhile is safe;
        // and the SSH library it starts is used by nothing else here. In an
        // older build the set-up changes global state other threads may be
        // reading, with no lock. Moving it to the main thread would not help
        // (the toolkit's threads run by then), and running it before they
        // start would load the library at every start. So such a build is
        // not used: the request fails with a clear error.
        const curl_version_info_data* info = curl.version_info(CURLVERSION_NOW);
        if (!info || !(info->features & CURL_VERSION_THREADSAFE)) {
            error = new std::string(
                fmt::format("the HTTP library {} ({}) cannot be set up while other threads run: a build with "
                            "thread-safe set-up (libcurl 7.84 or later) is needed",
                            kLibrary, info && info->version ? info->version : "unknown version"));
            return;
        }
        if (const CURLcode rc = curl.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
            error = new std::string(curl.easy_strerror(rc));
    });
    if (error) return fail(*error);
    return {};
}

struct EasyDeleter {
    void operator()(CURL* curl) const noexcept { g_curl.easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { g_curl.slist_free_all(list); }
};

// What the callbacks learn while the transfer runs.
struct Transfer {
    CURL* curl = nullptr;
    std::string body;
    long final_status = 0;      // status of the last complete header block
    bool over_limit = false;    // the body passed kMaxBodyBytes
    bool skipped_body = false;  // a body not worth reading was cut short
};

bool successful(long status) { return status >= 200 && status <= 299; }

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // The empty line that ends a header block: its status is now known.
    if (n <= 2 && (n == 0 || data[0] == '\r' || data[0] == '\n')) {
        long status = 0;
        if (g_curl.easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
            t->final_status = status;
    }
    return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Only a successful answer's body is read; any other one is cut short.
    if (!successful(t->final_status)) {
        t->skipped_body = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (n > kMaxBodyBytes - t->body.size()) {
        t->over_limit = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->body.append(data, n);
    return n;
}

// Sets options one after the other and keeps the first one refused.
struct Options {
    CURL* curl;
    CURLcode refused = CURLE_OK;
    const char* refused_name = "";

    template <class T>
    void set(CURLoption option, T value, const char* name) {
        if (refused != CURLE_OK) return;
        if (const CURLcode rc = g_curl.easy_setopt(curl, option, value); rc != CURLE_OK) {
            refused = rc;
            refused_name = name;
        }
    }
};

std::string describe(CURLcode rc, const char* detail) {
    const std::string_view d = detail;
    const std::string_view base = g_curl.easy_strerror(rc);
    return d.empty() || d == base ? std::string(base) : fmt::format("{}: {}", base, d);
}

}  // namespace

Result<HttpResponse> https_get(const HttpRequest& request) {
    if (auto loaded = load_curl(); !loaded) return Unexpected(loaded.error());

    std::unique_ptr<CURL, EasyDeleter> curl(g_curl.easy_init());
    if (!curl) return fail("could not create an HTTP client handle");
    CURL* c = curl.get();

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* grown = g_curl.slist_append(headers.get(), line.c_str());
        if (!grown) return fail("out of memory while preparing the request headers");
        (void)headers.release();
        headers.reset(grown);
    }

    Transfer t;
    t.curl = c;
    char error_text[CURL_ERROR_SIZE] = {};

    // Every option is checked: one the library refuses would leave a weaker
    // request than this one, so it fails the request instead.
    Options o{c};
    o.set(CURLOPT_URL, request.url.c_str(), "URL");
    o.set(CURLOPT_HTTPGET, 1L, "HTTPGET");
    o.set(CURLOPT_HTTPHEADER, headers.get(), "HTTPHEADER");
    o.set(CURLOPT_USERAGENT, request.user_agent.c_str(), "USERAGENT");
    // https only, and redirects only to https.
    o.set(CURLOPT_PROTOCOLS_STR, "https", "PROTOCOLS_STR");
    o.set(CURLOPT_REDIR_PROTOCOLS_STR, "https", "REDIR_PROTOCOLS_STR");
    o.set(CURLOPT_FOLLOWLOCATION, 1L, "FOLLOWLOCATION");
    o.set(CURLOPT_MAXREDIRS, 10L, "MAXREDIRS");
    // Certificate and host name are always checked, against the system's roots.
    o.set(CURLOPT_SSL_VERIFYPEER, 1L, "SSL_VERIFYPEER");
    o.set(CURLOPT_SSL_VERIFYHOST, 2L, "SSL_VERIFYHOST");
    if (request.ca_bundle) o.set(CURLOPT_CAINFO, request.ca_bundle->c_str(), "CAINFO");
    // Worker threads must not get signals from name resolution.
    o.set(CURLOPT_NOSIGNAL, 1L, "NOSIGNAL");
    // An endpoint that stops sending cannot hold the check for ever, and a
    // connection whose other end silently went away is noticed.
    o.set(CURLOPT_LOW_SPEED_LIMIT, 1L, "LOW_SPEED_LIMIT");
    o.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed_time.count()), "LOW_SPEED_TIME");
    o.set(CURLOPT_TCP_KEEPALIVE, 1L, "TCP_KEEPALIVE");
    if (request.timeout) o.set(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()), "TIMEOUT_MS");
    if (request.no_proxy)
        o.set(CURLOPT_PROXY, "", "PROXY");
    else if (request.proxy)
        o.set(CURLOPT_PROXY, request.proxy->c_str(), "PROXY");
    o.set(CURLOPT_ERRORBUFFER, static_cast<char*>(error_text), "ERRORBUFFER");
    o.set(CURLOPT_HEADERFUNCTION, &on_header, "HEADERFUNCTION");
    o.set(CURLOPT_HEADERDATA, static_cast<void*>(&t), "HEADERDATA");
    o.set(CURLOPT_WRITEFUNCTION, &on_body, "WRITEFUNCTION");
    o.set(CURLOPT_WRITEDATA, static_cast<void*>(&t), "WRITEDATA");
    if (o.refused != CURLE_OK)
        return fail(fmt::format("the HTTP client refused the option {}: {}", o.refused_name,
                                g_curl.easy_strerror(o.refused)));

    const CURLcode rc = g_curl.easy_perform(c);
    if (rc == CURLE_OK) {
        long status = 0;
        g_curl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        if (!successful(status)) return HttpResponse{status, std::string()};
        return HttpResponse{status, std::move(t.body)};
    }
    // The transfer failed. If a final answer had arrived, its status stands
    // and only the body is lost; a redirect that was refused or never
    // completed is no answer at all.
    const long status = t.final_status;
    if (successful(status)) {
        if (t.over_limit)
            return HttpResponse{
                status, fail(fmt::format("the response body is larger than {} bytes", kMaxBodyBytes))};
        return HttpResponse{status, fail("error reading the response body: " + describe(rc, error_text))};
    }
    if (t.skipped_body || status >= 400) return HttpResponse{status, std::string()};
    return fail(describe(rc, error_text));
}

}  // namespace velquinor::update
