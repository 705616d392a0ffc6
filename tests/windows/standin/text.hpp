// Text at the engine's interfaces: the interfaces speak UTF-16, the record and
// the scenario UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace velquinor::standin {

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD. Null gives "".
std::string utf8(const wchar_t* text);
std::string utf8(std::wstring_view text);
// UTF-8 to UTF-16; a malformed sequence becomes U+FFFD.
std::wstring wide(std::string_view text);

// Bytes as UTF-8 text: every byte that does not start a well-formed sequence
// becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

std::string base64(std::string_view bytes);

}  // namespace velquinor::standin
