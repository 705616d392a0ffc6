#include "url/text.hpp"

#include <cstring>

namespace velquinor::url::detail {

namespace {

// Length of the well-formed sequence at bytes[i] (1 to 4), or the length of
// its maximal ill-formed subpart as a negative number.
int sequence_length(std::string_view bytes, std::size_t i) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    if (b0 < 0x80) return 1;
    // Expected length and the bounds of the second byte (which exclude
    // overlong forms, surrogates and values above U+10FFFF).
    int need = 0;
    std::uint8_t lower = 0x80, upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lower = 0xA0;
        if (b0 == 0xED) upper = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lower = 0x90;
        if (b0 == 0xF4) upper = 0x8F;
    } else {
        return -1;
    }
    std::size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= bytes.size()) return -static_cast<int>(j - i);
        const auto b = static_cast<std::uint8_t>(bytes[j]);
        if (b < (k == 0 ? lower : 0x80) || b > (k == 0 ? upper : 0xBF)) return -static_cast<int>(j - i);
    }
    return need + 1;
}

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::size_t well_formed_prefix(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const int length = sequence_length(bytes, i);
        if (length < 0) return i;
        i += static_cast<std::size_t>(length);
    }
    return i;
}

bool is_clean_input(std::string_view bytes) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Eight bytes at a time while none is above 0x7F or below 0x0E.
        if (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, sizeof word);
            if (((word | ((word - kOnes * 0x0E) & ~word)) & kHigh) == 0) {
                i += 8;
                continue;
            }
        }
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b < 0x80) {
            if (b == '\t' || b == '\n' || b == '\r') return false;
            ++i;
            continue;
        }
        const int length = sequence_length(bytes, i);
        if (length < 0) return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

void append_well_formed(std::string& out, std::string_view bytes, bool drop_tab_newline) {
    out.reserve(out.size() + bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<std::uint8_t>(bytes[i]);
        if (b < 0x80) {
            if (!(drop_tab_newline && (b == '\t' || b == '\n' || b == '\r')))
                out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        const int length = sequence_length(bytes, i);
        if (length > 0) {
            out.append(bytes.data() + i, static_cast<std::size_t>(length));
            i += static_cast<std::size_t>(length);
            continue;
        }
        // An ill-formed subpart becomes one U+FFFD; reading resumes after it.
        out.append("\xEF\xBF\xBD");
        i += static_cast<std::size_t>(-length);
    }
}

void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set) {
    // Bytes outside the set are copied in runs; each byte in it takes three.
    std::size_t run = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(utf8[i]);
        if (!encodes(b, set)) continue;
        out.append(utf8.data() + run, i - run);
        const char escaped[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
        out.append(escaped, 3);
        run = i + 1;
    }
    out.append(utf8.data() + run, utf8.size() - run);
}

std::string percent_decode(std::string_view input) {
    // The output is never longer than the input: written in place, then cut.
    std::string out(input.size(), '\0');
    char* to = out.data();
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size()) {
            const int hi = hex_value(input[i + 1]);
            const int lo = hex_value(input[i + 2]);
            if (hi >= 0 && lo >= 0) {
                *to++ = static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        *to++ = input[i];
    }
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

}  // namespace velquinor::url::detail
