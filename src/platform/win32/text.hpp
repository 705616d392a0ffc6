// Text at the Windows API's edge: the shell's strings are UTF-8, the API's
// wide functions take UTF-16. Conversions refuse malformed input instead of
// passing replacement characters on.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "result/result.hpp"

namespace velquinor::platform::win32 {

Result<std::wstring> to_wide(std::string_view utf8);
Result<std::string> to_utf8(std::wstring_view utf16);

// A name handed straight to the API: malformed UTF-8 gives an empty name,
// which the call then refuses with its own error.
inline std::wstring to_wide_or_empty(std::string_view utf8) { return to_wide(utf8).value_or(std::wstring()); }
// Text the system gave, as UTF-8 with any unpaired surrogate replaced by U+FFFD.
std::string to_utf8_lossy(std::wstring_view utf16);

// The system's description of an error code (GetLastError, HRESULT), as
// UTF-8, with its number; never empty.
std::string error_text(DWORD code);
std::string hresult_text(HRESULT hr);

// The last error of the calling thread, described, after `what`: "what: text (code N)".
Unexpected<Error> fail_last_error(std::string_view what);
Unexpected<Error> fail_hresult(std::string_view what, HRESULT hr);

}  // namespace velquinor::platform::win32
