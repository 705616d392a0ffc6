/*
 * Converts text between UTF-8 and the UTF-16 of the Windows API, and words error codes. Each
 * conversion calls the API twice: without a buffer to learn the length, then to fill a string of
 * that length. The strict pair fails on malformed input, while the lossy one reports nothing and
 * returns an empty string when it cannot convert. The failure helpers put the caller's words
 * before the text from error_text().
 */
#include "platform/win32/text.hpp"

#include <fmt/format.h>
#include <climits>

namespace velquinor::platform::win32 {

Result<std::wstring> to_wide(std::string_view utf8) {
    // The API returns 0 for a zero length, which would be taken below for malformed text.
    if (utf8.empty()) return std::wstring();
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return fail("text too long to convert");
    const int length = static_cast<int>(utf8.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (needed <= 0) return fail("text is not valid UTF-8");
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), needed) !=
        needed)
        return fail("text is not valid UTF-8");
    return wide;
}

Result<std::string> to_utf8(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    if (utf16.size() > static_cast<std::size_t>(INT_MAX)) return fail("text too long to convert");
    const int length = static_cast<int>(utf16.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length, nullptr, 0,
                                             nullptr, nullptr);
    if (needed <= 0) return fail("text is not valid UTF-16");
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length, utf8.data(), needed,
                              nullptr, nullptr) != needed)
        return fail("text is not valid UTF-16");
    return utf8;
}

std::string to_utf8_lossy(std::wstring_view utf16) {
    if (utf16.empty() || utf16.size() > static_cast<std::size_t>(INT_MAX)) return {};
    const int length = static_cast<int>(utf16.size());
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence LocalFree below. IGNORE_INSERTS leaves placeholders
    // such as %1 alone, since no arguments are passed for them.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n > 0 && buffer) {
        std::wstring_view view(buffer, n);
        // In English, code 5 gives "Access is denied." and a line break; trimmed, it becomes
        // "Access is denied (error 5)".
        while (!view.empty() &&
               (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ' || view.back() == L'.'))
            view.remove_suffix(1);
        text = to_utf8(view).value_or(std::string());
    }
    if (buffer) ::LocalFree(buffer);
    if (text.empty()) return fmt::format("error {}", code);
    return fmt::format("{} (error {})", text, code);
}

std::string hresult_text(HRESULT hr) {
    const auto code = static_cast<DWORD>(hr);
    std::string text = error_text(code);
    // The code shows in decimal and in hexadecimal: E_FAIL ends in "(error 2147500037)
    // [0x80004005]".
    return fmt::format("{} [0x{:08X}]", text, code);
}

Unexpected<Error> fail_last_error(std::string_view what) {
    // Read before anything else, because a later API call may change the thread's last error.
    const DWORD code = ::GetLastError();
    return fail(fmt::format("{}: {}", what, error_text(code)));
}

Unexpected<Error> fail_hresult(std::string_view what, HRESULT hr) {
    return fail(fmt::format("{}: {}", what, hresult_text(hr)));
}

}  // namespace velquinor::platform::win32
