// Per-user folders on Windows: the known folders of the user's profile.
#include "platform/paths.hpp"

#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

#include <fmt/format.h>

#include "platform/win32/text.hpp"

namespace velquinor::platform {

namespace {

using win32::error_text;

Result<std::string> known_folder(REFKNOWNFOLDERID id, const char* what) {
    PWSTR path = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
    std::string out = SUCCEEDED(hr) && path ? win32::to_utf8(path).value_or(std::string()) : std::string();
    ::CoTaskMemFree(path);
    if (out.empty())
        return fail(
            fmt::format("the system names no {} folder (HRESULT {:#x})", what, static_cast<unsigned>(hr)));
    return out;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// Data, cache and logs stay on this machine (Local), as do programs a user
// installs for themself; settings that roam go with the profile.
Result<std::string> user_data_dir() { return known_folder(FOLDERID_LocalAppData, "local application data"); }

Result<std::string> user_cache_dir() { return known_folder(FOLDERID_LocalAppData, "local application data"); }

Result<std::string> user_config_dir() { return known_folder(FOLDERID_RoamingAppData, "application data"); }

Result<std::string> user_executable_dir() { return known_folder(FOLDERID_UserProgramFiles, "user programs"); }

Result<std::string> home_dir() { return known_folder(FOLDERID_Profile, "profile"); }

Result<void> create_private_dirs(const std::string& path) {
    if (path.empty()) return fail("empty folder path");
    // Walk the path from its root, creating each missing component. The root
    // itself ("C:\", "\\server\share\") is never created.
    std::size_t start = 0;
    if (path.size() >= 2 && path[1] == ':') start = 2;
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        // \\server\share
        start = path.find_first_of("\\/", 2);
        if (start != std::string::npos) start = path.find_first_of("\\/", start + 1);
        if (start == std::string::npos) start = path.size();
    }
    for (std::size_t pos = start;;) {
        pos = path.find_first_of("\\/", pos + 1);
        const std::string part = path.substr(0, pos);
        if (!part.empty() && !is_separator(part.back()) && !(part.size() == 2 && part[1] == ':')) {
            if (!::CreateDirectoryW(win32::to_wide_or_empty(part).c_str(), nullptr)) {
                const DWORD error = ::GetLastError();
                if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED)
                    return fail(fmt::format("cannot create folder {}: {}", part, error_text(error)));
            }
        }
        if (pos == std::string::npos) break;
    }
    const DWORD attributes = ::GetFileAttributesW(win32::to_wide_or_empty(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail(fmt::format("cannot use folder {}: {}", path, error_text(::GetLastError())));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return fail(fmt::format("cannot use folder {}: not a folder", path));
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return fail(fmt::format("cannot write to folder {}: it is read-only", path));
    return {};
}

// The profile's folders are the user's alone by their inherited access
// rules; what can be checked here is that the folder is one, and not a link
// or junction to somewhere else.
Result<void> check_private_folder(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::to_wide_or_empty(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return fail(fmt::format("{}: no such folder", path));
        return fail(fmt::format("{}: {}", path, error_text(error)));
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return fail(fmt::format("{}: a symbolic link", path));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return fail(fmt::format("{}: not a folder", path));
    return {};
}

}  // namespace velquinor::platform
