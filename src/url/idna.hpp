// Internationalised domain names: UTS #46 processing with the settings the URL
// parser uses, and the Punycode and NFC steps it is built on. One code for
// every target; the Unicode tables are generated at build time.
//
// Input is UTF-8; nothing here throws or allocates per code point beyond the
// output strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velquinor::url::idna {

// UTS #46 ToASCII with CheckHyphens, UseSTD3ASCIIRules, VerifyDnsLength,
// Transitional_Processing and IgnoreInvalidPunycode off, and CheckBidi and
// CheckJoiners on. Returns nullopt when any error is recorded. Ill-formed
// UTF-8 reads as U+FFFD (which is disallowed).
std::optional<std::string> to_ascii(std::string_view domain);

// Punycode (RFC 3492) of one label, without the "xn--" prefix. Decoding takes
// ASCII only and fails on anything that is not a well-formed encoding of code
// points up to U+10FFFF; encoding fails only on overflow.
std::optional<std::u32string> punycode_decode(std::string_view input);
std::optional<std::string> punycode_encode(std::u32string_view input);

// Unicode Normalization Form C.
std::u32string nfc(std::u32string_view input);

}  // namespace velquinor::url::idna
