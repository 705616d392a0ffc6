// The shell's web view on Windows: Microsoft Edge WebView2. Until the view
// itself is built, a window is refused with a message that says why: the
// engine's runtime is missing, or this build cannot use it yet.
#include <windows.h>

#include <fmt/format.h>
#include <optional>

#include "platform/win32/handles.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/webview_host.hpp"

namespace velquinor::platform::win32 {

namespace {

// Where the runtime's installer records the installed version.
constexpr const wchar_t* kClientKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kClientKeyWow =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// The `pv` value under one key, when it names an installed version.
std::optional<std::string> installed_version(HKEY root, const wchar_t* path) {
    wchar_t buffer[64] = {};
    DWORD bytes = sizeof buffer - sizeof(wchar_t);
    // 64-bit view: the WOW6432Node path is named outright where it matters.
    if (::RegGetValueW(root, path, L"pv", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buffer, &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    auto version = to_utf8(buffer);
    if (!version || version->empty() || *version == "0.0.0.0") return std::nullopt;
    return *version;
}

std::optional<std::string> webview2_runtime_version() {
    for (const auto& [root, path] :
         {std::pair{HKEY_LOCAL_MACHINE, kClientKeyWow}, std::pair{HKEY_LOCAL_MACHINE, kClientKey},
          std::pair{HKEY_CURRENT_USER, kClientKey}})
        if (auto version = installed_version(root, path)) return version;
    return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<WebViewHost>> make_webview_host(HWND, const WindowOptions&,
                                                       const WebViewEnvironment&) {
    const auto version = webview2_runtime_version();
    if (!version)
        return fail(
            "Microsoft Edge WebView2 çalışma ortamı bu bilgisayarda kurulu değil; Velquinor oyun penceresini "
            "açmak için ona ihtiyaç duyar. Lütfen Microsoft'un WebView2 Evergreen Runtime paketini kurun.");
    return fail(fmt::format(
        "Microsoft Edge WebView2 çalışma ortamı kurulu (sürüm {}), ama bu Velquinor sürümü onu henüz "
        "desteklemiyor; oyun penceresi açılamadı.",
        *version));
}

}  // namespace velquinor::platform::win32
