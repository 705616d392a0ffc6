#include "url/text_tools.hpp"

#include "url/text.hpp"

namespace velquinor::url {

namespace {

struct Sequence {
    std::size_t length;  // bytes taken: the whole sequence, or its maximal invalid subpart
    bool valid;
    char32_t code_point;
};

// The UTF-8 sequence that starts at text[i] (which must exist).
Sequence sequence_at(std::string_view text, std::size_t i) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t need;                    // continuation bytes the lead byte asks for
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the first of them
    char32_t cp;
    if (b < 0x80) {
        return {1, true, b};
    } else if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;  // overlong
        if (b == 0xED) hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;  // overlong
        if (b == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        return {1, false, 0};
    }
    // The longest valid prefix of the sequence; if it falls short, that prefix
    // (the maximal subpart) is one invalid unit.
    std::size_t got = 0;
    while (got < need && i + 1 + got < text.size()) {
        const auto c = static_cast<unsigned char>(text[i + 1 + got]);
        if (c < (got == 0 ? lo : 0x80) || c > (got == 0 ? hi : 0xBF)) break;
        cp = (cp << 6) | (c & 0x3F);
        ++got;
    }
    return {got + 1, got == need, got == need ? cp : 0};
}

bool breaks_a_line(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string percent_decode(std::string_view text) { return detail::percent_decode(text); }

std::string replace_invalid_utf8(std::string_view text) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Sequence s = sequence_at(text, i);
        if (s.valid)
            out.append(text.substr(i, s.length));
        else
            out += kReplacement;
        i += s.length;
    }
    return out;
}

std::string escape_controls(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Sequence s = sequence_at(text, i);
        const std::string_view bytes = text.substr(i, s.length);
        if (s.valid && !breaks_a_line(s.code_point)) {
            out.append(bytes);
        } else {
            for (char ch : bytes) {
                const auto b = static_cast<unsigned char>(ch);
                out.push_back('%');
                out.push_back(kHex[b >> 4]);
                out.push_back(kHex[b & 0xF]);
            }
        }
        i += s.length;
    }
    return out;
}

}  // namespace velquinor::url
