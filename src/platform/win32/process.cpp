// The process on Windows.
#include "platform/process.hpp"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "platform/system.hpp"
#include "platform/win32/text.hpp"

namespace velquinor::platform {

namespace {

using win32::error_text;

Result<std::wstring> executable_path_wide() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return fail("cannot find the running executable: " + error_text(::GetLastError()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return fail("the running executable's path is too long");
        path.resize(path.size() * 2);
    }
}

// The command line after the program name, exactly as it was given, so the
// new process parses the same arguments.
std::wstring current_arguments() {
    const wchar_t* line = ::GetCommandLineW();
    // The program name: quoted up to the next quote, or up to white space.
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

// This process's environment block without the variables the shell set for itself.
std::wstring environment_block() {
    std::wstring block;
    wchar_t* strings = ::GetEnvironmentStringsW();
    if (!strings) return block;
    const auto& own = own_environment_variables();
    for (const wchar_t* entry = strings; *entry; entry += std::wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // Entries such as "=C:=C:\dir" start with '='; their name includes it.
        const std::size_t eq = text.find(L'=', 1);
        const std::string name = win32::to_utf8(text.substr(0, eq)).value_or(std::string());
        bool skip = false;
        for (const auto& n : own) skip = skip || _stricmp(n.c_str(), name.c_str()) == 0;
        if (skip) continue;
        block.append(text);
        block.push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(strings);
    block.push_back(L'\0');
    return block;
}

}  // namespace

Result<std::string> executable_path() {
    auto path = executable_path_wide();
    if (!path) return Unexpected(path.error());
    return win32::to_utf8(*path).value_or(std::string());
}

Result<void> start_this_program_again() {
    auto path = executable_path_wide();
    if (!path) return Unexpected(path.error());
    std::wstring command = L"\"" + *path + L"\"";
    if (const std::wstring args = current_arguments(); !args.empty()) command += L" " + args;
    std::wstring environment = environment_block();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // No handles of ours are inherited; a process group of its own.
    if (!::CreateProcessW(path->c_str(), command.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, environment.data(), nullptr,
                          &startup, &process))
        return fail(win32::to_utf8(*path).value_or(std::string()) + ": " + error_text(::GetLastError()));
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
}

}  // namespace velquinor::platform
