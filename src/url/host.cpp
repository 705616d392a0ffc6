// Host parsing: IPv6 literals, opaque hosts of non-special URLs, and domains
// (to ASCII through UTS #46, then the IPv4 number forms).
#include <algorithm>

#include "url/idna.hpp"
#include "url/text.hpp"
#include "url/url.hpp"

namespace velquinor::url {

using namespace detail;

namespace {

std::optional<Host> failed(Failure* why, const char* message) {
    if (why) why->message = message;
    return std::nullopt;
}

constexpr bool is_forbidden_host_code_point(std::uint8_t c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

// Forbidden domain code points: the forbidden host code points, C0 controls, "%" and DEL.
constexpr bool is_forbidden_domain_code_point(std::uint8_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

constexpr std::array<bool, 256> kForbiddenInDomain = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c) table[c] = is_forbidden_domain_code_point(static_cast<std::uint8_t>(c));
    return table;
}();

// What the host parser needs to know of each byte of a domain, as bits.
enum DomainByte : std::uint8_t {
    kForbiddenByte = 1,  // a forbidden domain code point
    kNotPlainByte = 2,   // "%" or part of a non-ASCII code point: percent-decoding or UTS #46 is needed
};
constexpr std::array<std::uint8_t, 256> kDomainBytes = [] {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = static_cast<std::uint8_t>((kForbiddenInDomain[c] ? kForbiddenByte : 0) |
                                             (c >= 0x80 || c == '%' ? kNotPlainByte : 0));
    return table;
}();

// The IPv6 parser. Input is the text between the brackets.
std::optional<Host> parse_ipv6(std::string_view input, Failure* why) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    const std::size_t n = input.size();
    auto c = [&](std::size_t at) -> int { return at < n ? static_cast<unsigned char>(input[at]) : -1; };
    auto digit = [](int ch) { return ch >= '0' && ch <= '9'; };
    auto hex = [](int ch) {
        if (ch >= '0' && ch <= '9') return ch - '0';
        if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
        return -1;
    };

    // A leading "::" starts compressed.
    if (c(pointer) == ':') {
        if (c(pointer + 1) != ':') return failed(why, "invalid IPv6 address");
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (c(pointer) != -1) {
        if (piece_index == 8) return failed(why, "invalid IPv6 address");
        if (c(pointer) == ':') {
            if (compress != -1) return failed(why, "invalid IPv6 address");
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        int value = 0, length = 0;
        while (length < 4 && hex(c(pointer)) >= 0) {
            value = value * 0x10 + hex(c(pointer));
            ++pointer;
            ++length;
        }
        if (c(pointer) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) return failed(why, "invalid IPv6 address");
            pointer -= length;
            if (piece_index > 6) return failed(why, "invalid IPv6 address");
            int numbers_seen = 0;
            while (c(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return failed(why, "invalid IPv6 address");
                    }
                }
                if (!digit(c(pointer))) return failed(why, "invalid IPv6 address");
                while (digit(c(pointer))) {
                    const int number = c(pointer) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return failed(why, "invalid IPv6 address");  // no leading zeros
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return failed(why, "invalid IPv6 address");
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return failed(why, "invalid IPv6 address");
            break;
        } else if (c(pointer) == ':') {
            ++pointer;
            if (c(pointer) == -1) return failed(why, "invalid IPv6 address");
        } else if (c(pointer) != -1) {
            return failed(why, "invalid IPv6 address");
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Move the pieces after the "::" to the end.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return failed(why, "invalid IPv6 address");
    }
    return Ipv6{address};
}

// The IPv4 number parser; nullopt is failure. Values saturate far above
// 2^32 so that a long run of digits cannot overflow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    constexpr std::uint64_t kCap = std::uint64_t{1} << 40;
    for (char ch : input) {
        int digit;
        if (ch >= '0' && ch <= '9') {
            digit = ch - '0';
        } else if (ch >= 'a' && ch <= 'f') {
            digit = ch - 'a' + 10;
        } else if (ch >= 'A' && ch <= 'F') {
            digit = ch - 'A' + 10;
        } else {
            return std::nullopt;
        }
        if (digit >= radix) return std::nullopt;
        value = std::min(value * radix + digit, kCap);
    }
    return value;
}

// The last label of a domain, ignoring one trailing dot.
std::string_view last_label(std::string_view input) {
    if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);
    const std::size_t dot = input.rfind('.');
    return dot == std::string_view::npos ? input : input.substr(dot + 1);
}

// "Ends in a number": the last non-empty label is all digits or a valid IPv4 number.
bool ends_in_a_number(std::string_view input) {
    const std::string_view last = last_label(input);
    if (last.empty()) return false;
    if (std::all_of(last.begin(), last.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<Host> parse_ipv4(std::string_view input, Failure* why) {
    if (input.size() > 1 && input.back() == '.') input.remove_suffix(1);  // one trailing dot is allowed
    // At most four numbers: every one but the last is one byte; the last
    // fills the remaining bytes.
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    for (std::size_t start = 0;; ++count) {
        const std::size_t dot = std::min(input.find('.', start), input.size());
        if (count == numbers.size()) return failed(why, "invalid IPv4 address");
        auto number = parse_ipv4_number(input.substr(start, dot - start));
        if (!number) return failed(why, "invalid IPv4 address");
        numbers[count] = *number;
        if (dot == input.size()) break;
        start = dot + 1;
    }
    ++count;
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (numbers[i] > 255) return failed(why, "invalid IPv4 address");
    if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count))))
        return failed(why, "invalid IPv4 address");
    std::uint64_t ipv4 = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return Ipv4{static_cast<std::uint32_t>(ipv4)};
}

// The opaque-host parser of non-special URLs.
std::optional<Host> parse_opaque_host(std::string_view input, Failure* why) {
    for (char ch : input)
        if (is_forbidden_host_code_point(static_cast<std::uint8_t>(ch))) return failed(why, "invalid host");
    std::string out;
    percent_encode_append(out, input, EncodeSet::C0Control);
    return OpaqueHost{std::move(out)};
}

// An all-ASCII domain is only lower-cased by domain to ASCII, "xn--" labels
// included: they are kept as written, whether their Punycode decodes or not.
bool is_ascii_domain(std::string_view domain) {
    return std::all_of(domain.begin(), domain.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain, Failure* why) {
    auto fail_with = [why](const char* message) -> std::optional<std::string> {
        if (why) why->message = message;
        return std::nullopt;
    };
    // 1. An all-ASCII domain is only lower-cased. A "xn--" label in it is
    //    not decoded: "xn--a" and "xn--" stay as they are.
    if (is_ascii_domain(domain)) {
        std::string out(domain);
        for (char& ch : out) ch = static_cast<char>(ascii_lower(static_cast<unsigned char>(ch)));
        if (out.empty()) return fail_with("invalid host");
        return out;
    }
    // 2. Otherwise UTS #46 ToASCII maps, normalises and Punycode-encodes each
    //    label; here a "xn--" label is Punycode to decode and check like any
    //    other. CheckHyphens and VerifyDnsLength are off, so hyphens and
    //    label lengths do not count.
    auto out = idna::to_ascii(domain);
    if (!out) return fail_with("invalid host");
    // 3. An empty result is a failure.
    if (out->empty()) return fail_with("invalid host");
    return out;
}

namespace {
// 7. A domain that ends in a number is an IPv4 address (or not a host at all).
std::optional<Host> domain_or_ipv4(std::string ascii, Failure* why) {
    if (ends_in_a_number(ascii)) return parse_ipv4(ascii, why);
    return Domain{std::move(ascii)};
}
}  // namespace

std::optional<Host> parse_host(std::string_view input, bool is_opaque, Failure* why) {
    // 1. A bracketed IPv6 address.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return failed(why, "invalid IPv6 address");
        return parse_ipv6(input.substr(1, input.size() - 2), why);
    }
    // 2. Non-special URLs keep an opaque host.
    if (is_opaque) return parse_opaque_host(input, why);
    // 3.-5. Percent-decode, read as UTF-8 (ill-formed bytes become U+FFFD),
    //      domain to ASCII. A domain of ASCII without "%" only needs
    //      lower-casing: one pass copies and lower-cases it.
    //      The pass notes the kinds of byte it saw, and looks at them only
    //      every 64 bytes, so that it does not branch per byte.
    std::string domain(input.size(), '\0');
    std::uint8_t seen = 0;
    for (std::size_t block = 0; block < input.size() && !(seen & kNotPlainByte); block += 64) {
        const std::size_t end = std::min(block + 64, input.size());
        for (std::size_t i = block; i < end; ++i) {
            const auto ch = static_cast<unsigned char>(input[i]);
            domain[i] = static_cast<char>(ch + (static_cast<unsigned>(ch - 'A') < 26u ? 0x20 : 0));
            seen |= kDomainBytes[ch];
        }
    }
    if (!(seen & kNotPlainByte)) {
        if (domain.empty()) return failed(why, "invalid host");
        // 6. No forbidden domain code point may remain (lower-casing changes none).
        if (seen & kForbiddenByte) return failed(why, "invalid host");
        return domain_or_ipv4(std::move(domain), why);
    }
    domain = input.find('%') == std::string_view::npos ? std::string(input) : percent_decode(input);
    if (well_formed_prefix(domain) != domain.size()) {
        std::string well_formed;
        append_well_formed(well_formed, domain, false);
        domain = std::move(well_formed);
    }
    auto ascii = domain_to_ascii(domain, why);
    if (!ascii) return std::nullopt;
    // 6. No forbidden domain code point may remain.
    if (std::any_of(ascii->begin(), ascii->end(),
                    [](char ch) { return kForbiddenInDomain[static_cast<unsigned char>(ch)]; }))
        return failed(why, "invalid host");
    return domain_or_ipv4(std::move(*ascii), why);
}

std::string serialize_host(const Host& host) {
    struct Visitor {
        std::string operator()(const Domain& d) const { return d.name; }
        std::string operator()(const OpaqueHost& o) const { return o.text; }
        std::string operator()(const EmptyHost&) const { return {}; }
        std::string operator()(const Ipv4& v4) const {
            std::string out;
            for (int shift = 24; shift >= 0; shift -= 8) {
                out += std::to_string((v4.address >> shift) & 0xFF);
                if (shift) out.push_back('.');
            }
            return out;
        }
        std::string operator()(const Ipv6& v6) const {
            // Compress the first longest run of two or more zero pieces.
            int compress = -1, best = 1;
            for (int i = 0; i < 8;) {
                if (v6.pieces[i] != 0) {
                    ++i;
                    continue;
                }
                int j = i;
                while (j < 8 && v6.pieces[j] == 0) ++j;
                if (j - i > best) {
                    best = j - i;
                    compress = i;
                }
                i = j;
            }
            static constexpr char kHex[] = "0123456789abcdef";
            std::string out = "[";
            bool ignore0 = false;
            for (int i = 0; i < 8; ++i) {
                if (ignore0 && v6.pieces[i] == 0) continue;
                ignore0 = false;
                if (compress == i) {
                    out += i == 0 ? "::" : ":";
                    ignore0 = true;
                    continue;
                }
                const std::uint16_t piece = v6.pieces[i];
                bool started = false;
                for (int shift = 12; shift >= 0; shift -= 4) {
                    const int digit = (piece >> shift) & 0xF;
                    if (digit || started || shift == 0) {
                        out.push_back(kHex[digit]);
                        started = true;
                    }
                }
                if (i != 7) out.push_back(':');
            }
            out.push_back(']');
            return out;
        }
    };
    return std::visit(Visitor{}, host);
}

}  // namespace velquinor::url
