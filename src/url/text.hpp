// Text helpers the URL parser is built on: UTF-8 in and out, the
// percent-encode sets and percent-decoding. Internal to the URL library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velquinor::url::detail {

// UTF-8 decode: ill-formed sequences become U+FFFD, one per maximal subpart.
std::u32string utf8_decode(std::string_view bytes);
void utf8_append(std::string& out, char32_t code_point);
std::string utf8_encode(std::u32string_view code_points);

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// The percent-encode sets, each a test on one byte of a code point's UTF-8 form.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };
bool in_encode_set(std::uint8_t byte, EncodeSet set);

// UTF-8 percent-encode: the code point's bytes, each "%XX" when in the set.
void percent_encode_append(std::string& out, char32_t code_point, EncodeSet set);
void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set);

// Percent-decode a byte sequence: "%XX" with two hex digits becomes the byte.
std::string percent_decode(std::string_view input);

}  // namespace velquinor::url::detail
