// Text helpers for URL-ish text outside the parser: percent-decoding, UTF-8
// repair, and the escaping that makes outside text safe to put in a log line.
#pragma once

#include <string>
#include <string_view>

namespace velquinor::url {

// "%XX" with two hex digits becomes the byte XX; any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// Invalid UTF-8 sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string replace_invalid_utf8(std::string_view text);

// Text from outside (a URL, a manifest value, a library's error text) made
// fit for one log line: every byte of a C0 control, DEL, a C1 control,
// U+2028, U+2029, a bidirectional embedding or override (U+202A to U+202E) or
// isolate (U+2066 to U+2069), and every byte of invalid UTF-8, becomes "%XX".
// Everything else, "%" included, stays as it is.
std::string escape_controls(std::string_view text);

}  // namespace velquinor::url
