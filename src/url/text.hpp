// Text helpers the URL parser is built on: UTF-8 clean-up, the
// percent-encode sets and percent-decoding. Internal to the URL library.
//
// The parser works on UTF-8 bytes: every character it looks at is ASCII, and
// the bytes of a multi-byte sequence are never ASCII, so a code point's bytes
// can be copied or encoded together.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velquinor::url::detail {

// Appends the bytes as well-formed UTF-8: each ill-formed sequence becomes
// U+FFFD, one per maximal subpart. With drop_tab_newline, tabs, line feeds and
// carriage returns are left out (after decoding, as the URL parser wants).
void append_well_formed(std::string& out, std::string_view bytes, bool drop_tab_newline);
// Length of the well-formed UTF-8 prefix of the bytes.
std::size_t well_formed_prefix(std::string_view bytes);
// True when the bytes are well-formed UTF-8 without tab, line feed or
// carriage return: the URL parser can read them as they are.
bool is_clean_input(std::string_view bytes);

inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alphanumeric(char32_t c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// A few ASCII bytes as a bitmap, for byte-by-byte searches.
class AsciiSet {
public:
    explicit AsciiSet(std::string_view bytes) {
        for (char c : bytes) bits_[static_cast<unsigned char>(c) >> 6] |= std::uint64_t{1} << (c & 63);
    }
    bool has(char c) const {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x80 && ((bits_[b >> 6] >> (b & 63)) & 1);
    }

private:
    std::uint64_t bits_[2] = {};
};

// The position of the first byte at or after `from` that is one of `stops`
// (a string literal of a few ASCII bytes), or the text's size when there is
// none. Long texts are searched sixteen bytes at a time where the processor
// has SSE2; what is left, byte by byte.
template <std::size_t N>
[[gnu::always_inline]] inline std::size_t find_first_of(std::string_view text, std::size_t from,
                                                        const char (&stops)[N]) {
    constexpr std::size_t kStops = N - 1;  // the literal's closing NUL is no stop
#if defined(__SSE2__)
    __m128i wanted[kStops];
    for (std::size_t k = 0; k < kStops; ++k) wanted[k] = _mm_set1_epi8(stops[k]);
    for (; from + 16 <= text.size(); from += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
        __m128i hits = _mm_cmpeq_epi8(block, wanted[0]);
        for (std::size_t k = 1; k < kStops; ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, wanted[k]));
        if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)))
            return from + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    const AsciiSet set(std::string_view(stops, kStops));
    for (; from < text.size(); ++from)
        if (set.has(text[from])) return from;
    return text.size();
}

// The position of the first byte at or after `from` that is none of `skip`
// (a string literal of a few ASCII bytes), or the text's size: the end of a
// run of them.
template <std::size_t N>
[[gnu::always_inline]] inline std::size_t find_first_not_of(std::string_view text, std::size_t from,
                                                            const char (&skip)[N]) {
    constexpr std::size_t kSkip = N - 1;
#if defined(__SSE2__)
    __m128i skipped[kSkip];
    for (std::size_t k = 0; k < kSkip; ++k) skipped[k] = _mm_set1_epi8(skip[k]);
    for (; from + 16 <= text.size(); from += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
        __m128i hits = _mm_cmpeq_epi8(block, skipped[0]);
        for (std::size_t k = 1; k < kSkip; ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, skipped[k]));
        if (const auto mask = ~static_cast<unsigned>(_mm_movemask_epi8(hits)) & 0xFFFFu)
            return from + static_cast<std::size_t>(std::countr_zero(mask));
    }
#endif
    const AsciiSet set(std::string_view(skip, kSkip));
    while (from < text.size() && set.has(text[from])) ++from;
    return from;
}

// The same, noting on the way where the last `mark` before that position is
// (npos when there is none), in one pass however many marks there are.
template <std::size_t N>
[[gnu::always_inline]] inline std::size_t find_first_of(std::string_view text, std::size_t from,
                                                        const char (&stops)[N], char mark,
                                                        std::size_t& last_mark) {
    constexpr std::size_t kStops = N - 1;
    last_mark = std::string_view::npos;
#if defined(__SSE2__)
    __m128i wanted[kStops];
    for (std::size_t k = 0; k < kStops; ++k) wanted[k] = _mm_set1_epi8(stops[k]);
    const __m128i marks = _mm_set1_epi8(mark);
    for (; from + 16 <= text.size(); from += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
        __m128i hits = _mm_cmpeq_epi8(block, wanted[0]);
        for (std::size_t k = 1; k < kStops; ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, wanted[k]));
        const auto stop_mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
        auto mark_mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, marks)));
        // Only the marks before the first stop count.
        if (stop_mask) mark_mask &= (stop_mask & -stop_mask) - 1;
        if (mark_mask) last_mark = from + static_cast<std::size_t>(31 - std::countl_zero(mark_mask));
        if (stop_mask) return from + static_cast<std::size_t>(std::countr_zero(stop_mask));
    }
#endif
    const AsciiSet set(std::string_view(stops, kStops));
    for (; from < text.size(); ++from) {
        if (set.has(text[from])) return from;
        if (text[from] == mark) last_mark = from;
    }
    return text.size();
}

// The percent-encode sets, each a test on one byte of a code point's UTF-8 form.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };
constexpr int kEncodeSets = 6;

constexpr bool in_encode_set(std::uint8_t b, EncodeSet set) {
    // C0 control percent-encode set: C0 controls and everything above "~".
    if (b < 0x20 || b > 0x7E) return true;
    if (set == EncodeSet::C0Control) return false;
    if (set == EncodeSet::Fragment) return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    // Query set: C0 control set and space " # < >.
    const bool query = b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    if (set == EncodeSet::Query) return query;
    if (set == EncodeSet::SpecialQuery) return query || b == '\'';
    // Path set: query set and ? ^ ` { }.
    const bool path = query || b == '?' || b == '^' || b == '`' || b == '{' || b == '}';
    if (set == EncodeSet::Path) return path;
    // Userinfo set: path set and / : ; = @ [ \ ] |.
    return path || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || b == '[' || b == '\\' ||
           b == ']' || b == '|';
}

// One table per set: bit s of kEncodeTable[b] says whether byte b is in set s.
inline constexpr std::array<std::uint8_t, 256> kEncodeTable = [] {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        for (int s = 0; s < kEncodeSets; ++s)
            if (in_encode_set(static_cast<std::uint8_t>(b), static_cast<EncodeSet>(s)))
                table[b] |= static_cast<std::uint8_t>(1u << s);
    return table;
}();

inline bool encodes(std::uint8_t b, EncodeSet set) { return (kEncodeTable[b] >> static_cast<int>(set)) & 1u; }

// UTF-8 percent-encode: each byte in the set becomes "%XX". The input must be
// well-formed UTF-8 (the parser's input is).
void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set);

// Percent-decode a byte sequence: "%XX" with two hex digits becomes the byte.
std::string percent_decode(std::string_view input);

}  // namespace velquinor::url::detail
