// Finds the installed Microsoft Edge WebView2 runtime and asks it for an
// environment, the way the runtime expects its hosts to: no loader library
// is shipped with the shell or imported by it.
#pragma once

#include <windows.h>

#include <WebView2.h>

#include <string>

#include "platform/win32/handles.hpp"
#include "result/result.hpp"

namespace velquinor::platform::win32 {

// One installed runtime (the stable channel; never a preview one).
struct WebView2Runtime {
    std::wstring folder;      // the version's folder
    std::string version;      // "a.b.c.d"
    std::wstring client_dll;  // the engine's client library in it
};

// The runtime release of the SDK the shell is built against, which it
// tells the runtime it is compatible with.
inline constexpr const wchar_t* kWebView2TargetVersion = L"108.0.1462.37";

// The runtime installed for the machine or for this user, whichever the
// registry names first (machine, then user). The error is a text for the
// player, in Turkish, that names what is missing.
Result<WebView2Runtime> find_webview2_runtime();

// The options the environment is made with.
struct WebView2Options {
    std::wstring additional_arguments;
};

// Loads the runtime's client library (it stays loaded while the process
// lives) and starts making an environment on `user_data_folder`; `done` is
// called on this thread's message loop when it is made or has failed.
Result<void> create_webview2_environment(const WebView2Runtime& runtime, const std::wstring& user_data_folder,
                                         const WebView2Options& options,
                                         ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

}  // namespace velquinor::platform::win32
