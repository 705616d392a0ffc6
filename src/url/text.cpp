#include "url/text.hpp"

namespace velquinor::url::detail {

std::u32string utf8_decode(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<std::uint8_t>(bytes[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        // Expected length and the bounds of the second byte (which exclude
        // overlong forms, surrogates and values above U+10FFFF).
        int need = 0;
        std::uint8_t lower = 0x80, upper = 0xBF;
        char32_t cp = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) lower = 0xA0;
            if (b0 == 0xED) upper = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            cp = b0 & 0x07;
            if (b0 == 0xF0) lower = 0x90;
            if (b0 == 0xF4) upper = 0x8F;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= n) {
                ok = false;
                break;
            }
            const auto b = static_cast<std::uint8_t>(bytes[j]);
            const std::uint8_t lo = k == 0 ? lower : 0x80;
            const std::uint8_t hi = k == 0 ? upper : 0xBF;
            if (b < lo || b > hi) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        // On error the bytes consumed so far (a maximal subpart) become one U+FFFD
        // and decoding resumes at the offending byte.
        out.push_back(ok ? cp : 0xFFFD);
        i = j;
    }
    return out;
}

void utf8_append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string utf8_encode(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) utf8_append(out, c);
    return out;
}

bool in_encode_set(std::uint8_t b, EncodeSet set) {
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

namespace {
constexpr char kHex[] = "0123456789ABCDEF";

void encode_byte(std::string& out, std::uint8_t b, EncodeSet set) {
    if (in_encode_set(b, set)) {
        out.push_back('%');
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xF]);
    } else {
        out.push_back(static_cast<char>(b));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

void percent_encode_append(std::string& out, char32_t code_point, EncodeSet set) {
    if (code_point < 0x80) {
        encode_byte(out, static_cast<std::uint8_t>(code_point), set);
        return;
    }
    std::string bytes;
    utf8_append(bytes, code_point);
    for (char b : bytes) encode_byte(out, static_cast<std::uint8_t>(b), set);
}

void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set) {
    for (char b : utf8) encode_byte(out, static_cast<std::uint8_t>(b), set);
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size()) {
            const int hi = hex_value(input[i + 1]);
            const int lo = hex_value(input[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(input[i]);
    }
    return out;
}

}  // namespace velquinor::url::detail
