/*
 * Finds the installed WebView2 runtime and starts an environment from its client library, without
 * a separate loader library. find_webview2_runtime() goes through the installer's registry records
 * and returns the first whose client library is on disk. The caller hands that result to
 * create_webview2_environment(), which loads the library, looks up its entry point and calls it
 * with an options object. The finished environment arrives later through the caller's `done`
 * handler. Failures come back as Turkish messages that tell a missing runtime from a damaged one,
 * and most say what to install or update.
 */
#include "platform/win32/webview2_loader.hpp"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "platform/win32/com_handler.hpp"
#include "platform/win32/text.hpp"

namespace velquinor::platform::win32 {

namespace {

// The runtime's product code with its installer, the stable channel's.
#define VELQUINOR_WEBVIEW2_PRODUCT L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
// Where the installer records the installed version's folder ...
constexpr const wchar_t* kClientState =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\" VELQUINOR_WEBVIEW2_PRODUCT;
// A 32-bit installer's machine-wide keys land under WOW6432Node on 64-bit Windows.
constexpr const wchar_t* kClientStateWow =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\" VELQUINOR_WEBVIEW2_PRODUCT;
// ... and the version with the folder it went into.
constexpr const wchar_t* kClients = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" VELQUINOR_WEBVIEW2_PRODUCT;
constexpr const wchar_t* kClientsWow =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" VELQUINOR_WEBVIEW2_PRODUCT;
#undef VELQUINOR_WEBVIEW2_PRODUCT

// The client library inside a version's folder, for a 64-bit host.
constexpr const wchar_t* kClientLibrary = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
// Its entry point, which makes an environment.
constexpr const char* kEntryPoint = "CreateWebViewEnvironmentWithOptionsInternal";
using EntryPoint = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
// Passed to the entry point as its runtime_kind argument.
constexpr int kInstalledRuntime = 0;  // as opposed to a fixed copy shipped with a program

constexpr const char* kMissing =
    "Microsoft Edge WebView2 çalışma ortamı bu bilgisayarda kurulu değil; Velquinor oyun penceresini açmak "
    "için ona ihtiyaç duyar. Lütfen Microsoft'un WebView2 Evergreen Runtime paketini kurun.";

std::optional<std::wstring> registry_text(HKEY root, const wchar_t* key, const wchar_t* name) {
    DWORD bytes = 0;
    // The 64-bit view: the WOW6432Node paths are named outright where they matter.
    constexpr DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
    // The first call only asks for the size. Fewer than two bytes cannot hold even a terminator,
    // and the upper limit keeps an absurd value from causing a large allocation.
    if (::RegGetValueW(root, key, name, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS || bytes < 2 ||
        bytes > 64 * 1024)
        return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(root, key, name, flags, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // The size counts the terminator: "1.2" is reported as 8 bytes, so four units are allocated
    // and the text is cut back to three.
    text.resize(std::wcslen(text.c_str()));
    if (text.empty()) return std::nullopt;
    return text;
}

// "a.b.c.d" with four numbers, as installers write versions.
bool is_version(std::wstring_view text) {
    // Each dot needs a digit before it, and so does the end. "120.0.2210.91" passes; "1..2.3"
    // fails at the second dot, "1.2.3." at the end, and "1.2.3" for having three parts.
    int parts = 1;
    bool digit = false;
    for (wchar_t c : text) {
        if (c == L'.') {
            if (!digit) return false;
            ++parts;
            digit = false;
        } else if (c >= L'0' && c <= L'9') {
            digit = true;
        } else {
            return false;
        }
    }
    return digit && parts == 4;
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring last_component(std::wstring_view path) {
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.remove_suffix(1);
    const auto cut = path.find_last_of(L"\\/");
    return std::wstring(cut == std::wstring_view::npos ? path : path.substr(cut + 1));
}

// One registration: the version folder from the runtime's own record, else
// from the installer's location and version.
std::optional<WebView2Runtime> registered(HKEY root, const wchar_t* client_state, const wchar_t* clients) {
    // May be missing: the runtime's own record is enough to find the folder, and only the
    // installer's location needs the version to complete it.
    const auto version = registry_text(root, clients, L"pv");
    // An uninstalled runtime leaves its keys with this version.
    if (version && *version == L"0.0.0.0") return std::nullopt;
    std::wstring folder;
    if (auto own = registry_text(root, client_state, L"EBWebView")) {
        folder = *own;
    } else if (auto location = registry_text(root, clients, L"location"); location && version) {
        folder = *location + L"\\" + *version;
    } else {
        return std::nullopt;
    }
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    std::wstring number = version.value_or(std::wstring());
    if (const auto named = last_component(folder); is_version(named)) number = named;
    WebView2Runtime runtime;
    runtime.version = to_utf8_lossy(number.empty() ? L"?" : number);
    // Must come before the next line, which moves `folder` away.
    runtime.client_dll = folder + kClientLibrary;
    runtime.folder = std::move(folder);
    return runtime;
}

// The options object the runtime reads the environment's settings from.
class EnvironmentOptions final : public ComObject<ICoreWebView2EnvironmentOptions> {
public:
    // The language starts empty and single sign-on starts off; the arguments come from the caller,
    // and the target version is a constant of the program.
    explicit EnvironmentOptions(const WebView2Options& options)
        : ComObject(IID_ICoreWebView2EnvironmentOptions),
          arguments_(options.additional_arguments),
          target_(kWebView2TargetVersion) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return hand_out(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        // Null clears the setting; a std::wstring cannot be assigned from a null pointer.
        arguments_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return hand_out(language_, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        language_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return hand_out(target_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        target_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (!allow) return E_POINTER;
        *allow = single_sign_on_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
        single_sign_on_ = allow;
        return S_OK;
    }

private:
    // A copy the caller frees with CoTaskMemFree.
    static HRESULT hand_out(const std::wstring& text, LPWSTR* value) {
        if (!value) return E_POINTER;
        // One unit more for the terminator: five characters take 12 bytes. On failure the caller's
        // pointer is left untouched.
        const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
        if (!copy) return E_OUTOFMEMORY;
        std::memcpy(copy, text.c_str(), bytes);
        *value = copy;
        return S_OK;
    }

    std::wstring arguments_;
    std::wstring language_;
    std::wstring target_;
    BOOL single_sign_on_ = FALSE;
};

}  // namespace

Result<WebView2Runtime> find_webview2_runtime() {
    // The first registration whose library is missing. It does not stop the search, as a later one
    // may work, but it lets the error name the version and the file.
    std::optional<WebView2Runtime> broken;
    // The order decides, not the version: machine-wide installations come before the current
    // user's, and a newer runtime further down is not considered once one fits.
    for (const auto& [root, client_state, clients] :
         {std::tuple{HKEY_LOCAL_MACHINE, kClientStateWow, kClientsWow},
          std::tuple{HKEY_LOCAL_MACHINE, kClientState, kClients},
          std::tuple{HKEY_CURRENT_USER, kClientState, kClients}}) {
        auto runtime = registered(root, client_state, clients);
        if (!runtime) continue;
        if (is_file(runtime->client_dll)) return *runtime;
        if (!broken) broken = std::move(runtime);
    }
    if (broken)
        return fail(fmt::format(
            "Microsoft Edge WebView2 çalışma ortamı (sürüm {}) kayıtlı, ama dosyası eksik: {}. Lütfen "
            "Microsoft'un WebView2 Evergreen Runtime paketini yeniden kurun.",
            broken->version, to_utf8_lossy(broken->client_dll)));
    return fail(kMissing);
}

Result<void> create_webview2_environment(const WebView2Runtime& runtime, const std::wstring& user_data_folder,
                                         const WebView2Options& options,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // Its own folder first for what it loads in turn.
    HMODULE library = ::LoadLibraryExW(runtime.client_dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // The library stays loaded after this function returns, because the environment's objects run
    // code inside it.
    if (!library)
        return fail(fmt::format(
            "Microsoft Edge WebView2 çalışma ortamı (sürüm {}) yüklenemedi: {}. Lütfen Microsoft'un WebView2 "
            "Evergreen Runtime paketini yeniden kurun.",
            runtime.version, error_text(::GetLastError())));
    // FARPROC names no signature; the entry point's is known.
    const auto entry =
        reinterpret_cast<EntryPoint>(reinterpret_cast<void*>(::GetProcAddress(library, kEntryPoint)));
    // The entry point is looked up by name, so a runtime that does not export it is reported here
    // instead of being called through a null pointer.
    if (!entry)
        return fail(fmt::format(
            "Microsoft Edge WebView2 çalışma ortamı (sürüm {}) bu Velquinor sürümüyle kullanılamıyor: "
            "{} bulunamadı. Lütfen WebView2 Evergreen Runtime'ı güncelleyin.",
            runtime.version, kEntryPoint));
    ComPtr<ICoreWebView2EnvironmentOptions> settings;
    *settings.out() = new EnvironmentOptions(options);
    const HRESULT hr = entry(true, kInstalledRuntime, user_data_folder.c_str(), settings.get(), done);
    // Success only means that creation has begun. A failure after this point reaches the caller
    // through `done`, so both must be handled.
    if (FAILED(hr))
        return fail(fmt::format("Microsoft Edge WebView2 çalışma ortamı (sürüm {}) başlatılamadı: {}",
                                runtime.version, hresult_text(hr)));
    return {};
}

}  // namespace velquinor::platform::win32
