// UTS #46 ToASCII as the URL parser runs it, with Punycode (RFC 3492), NFC,
// the CONTEXTJ rules (RFC 5892 Appendix A) and the Bidi rule (RFC 5893).
#include "url/idna.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "url/idna_tables.hpp"

namespace velquinor::url::idna {

namespace {

namespace t = tables;

// --- table lookups --------------------------------------------------------------

// The index of the range holding cp in a table of range starts (the first
// start is always 0).
std::size_t range_index(const std::uint32_t* starts, std::size_t count, char32_t cp) {
    return static_cast<std::size_t>(std::upper_bound(starts, starts + count, static_cast<std::uint32_t>(cp)) -
                                    starts) -
           1;
}

// The code points below U+0800 (Latin, Greek, Cyrillic, Hebrew, Arabic and
// their marks) come up most in domains; a range table's values for them are
// spread into a direct table once, on first use, so that they need no search.
constexpr char32_t kDirectLimit = 0x800;
template <typename Value>
std::array<Value, kDirectLimit> spread_ranges(const std::uint32_t* starts, const Value* values,
                                              std::size_t count) {
    std::array<Value, kDirectLimit> direct{};
    std::size_t range = 0;
    for (char32_t cp = 0; cp < kDirectLimit; ++cp) {
        while (range + 1 < count && starts[range + 1] <= cp) ++range;
        direct[cp] = values[range];
    }
    return direct;
}

// The statuses of the mapping table; the numbers match the generator's.
enum class Status : std::uint8_t { Valid = 0, Mapped = 1, Deviation = 2, Ignored = 3, Disallowed = 4 };

struct Mapping {
    Status status;
    std::u32string_view to;  // for Mapped
};

Mapping mapping_of(char32_t cp) {
    static const auto kDirect = spread_ranges(t::kMappingStarts, t::kMappingInfo, t::kMappingCount);
    const std::uint32_t info = cp < kDirectLimit
                                   ? kDirect[cp]
                                   : t::kMappingInfo[range_index(t::kMappingStarts, t::kMappingCount, cp)];
    return {static_cast<Status>(info & 7u),
            std::u32string_view(t::kMappingPool + (info >> 8), (info >> 3) & 31u)};
}

// The property byte (see idna_tables.hpp).
enum Bidi : std::uint8_t { kOther = 0, kL = 1, kRAL = 2, kAN = 3, kEN = 4, kNSM = 5, kNeutral = 6 };
constexpr std::uint8_t kMarkBit = 1u << 3;
constexpr std::uint8_t kViramaBit = 1u << 4;
constexpr std::uint8_t kJoinLeftBit = 1u << 5;
constexpr std::uint8_t kJoinRightBit = 1u << 6;
constexpr std::uint8_t kTransparentBit = 1u << 7;

std::uint8_t properties_of(char32_t cp) {
    static const auto kDirect = spread_ranges(t::kPropertyStarts, t::kPropertyValues, t::kPropertyCount);
    if (cp < kDirectLimit) return kDirect[cp];
    return t::kPropertyValues[range_index(t::kPropertyStarts, t::kPropertyCount, cp)];
}
Bidi bidi_of(char32_t cp) { return static_cast<Bidi>(properties_of(cp) & 7u); }

std::uint8_t combining_class(char32_t cp) {
    if (cp < 0x300) return 0;
    static const auto kDirect =
        spread_ranges(t::kCombiningClassStarts, t::kCombiningClassValues, t::kCombiningClassCount);
    if (cp < kDirectLimit) return kDirect[cp];
    return t::kCombiningClassValues[range_index(t::kCombiningClassStarts, t::kCombiningClassCount, cp)];
}

// --- UTF-8 ------------------------------------------------------------------------

// Decodes the UTF-8 code point at in[i] and moves i past it; an ill-formed
// sequence reads as one U+FFFD.
char32_t next_code_point(std::string_view in, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 0;
    if (b0 > 0xF4) length = 0;
    char32_t cp = length == 2 ? b0 & 0x1Fu : length == 3 ? b0 & 0x0Fu : b0 & 0x07u;
    int taken = 1;
    for (; length && taken < length; ++taken) {
        if (i + taken >= in.size()) break;
        const auto b = static_cast<unsigned char>(in[i + taken]);
        if ((b & 0xC0) != 0x80) break;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    const bool ok = length && taken == length &&
                    !(length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
                    !(length == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    i += ok ? static_cast<std::size_t>(length) : static_cast<std::size_t>(std::max(taken, 1));
    return ok ? cp : U'\uFFFD';
}

// --- Punycode -----------------------------------------------------------------------

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 128;
constexpr std::uint32_t kMaxInt = 0x7FFFFFFF;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first_time) {
    delta = first_time ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
        delta /= kBase - kTMin;
        k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0' + 26;
    if (c >= 'a' && c <= 'z') return c - 'a';
    if (c >= 'A' && c <= 'Z') return c - 'A';
    return -1;
}

char digit_char(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
    return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
}

// --- NFC ------------------------------------------------------------------------------

constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
constexpr char32_t kLCount = 19, kVCount = 21, kTCount = 28, kNCount = kVCount * kTCount,
                   kSCount = kLCount * kNCount;

void append_decomposition(std::u32string& out, char32_t cp) {
    // Nothing below U+00C0 decomposes.
    if (cp < 0xC0) {
        out.push_back(cp);
        return;
    }
    if (cp >= kSBase && cp < kSBase + kSCount) {
        const char32_t s = cp - kSBase;
        out.push_back(kLBase + s / kNCount);
        out.push_back(kVBase + (s % kNCount) / kTCount);
        if (s % kTCount) out.push_back(kTBase + s % kTCount);
        return;
    }
    const auto* end = t::kDecompositionKeys + t::kDecompositionCount;
    const auto* at = std::lower_bound(t::kDecompositionKeys, end, static_cast<std::uint32_t>(cp));
    if (at == end || *at != cp) {
        out.push_back(cp);
        return;
    }
    const std::uint32_t info = t::kDecompositionInfo[at - t::kDecompositionKeys];
    out.append(t::kDecompositionPool + (info >> 5), info & 31u);
}

// The primary composite of a pair, or 0.
char32_t compose_pair(char32_t a, char32_t b) {
    if (a >= kLBase && a < kLBase + kLCount && b >= kVBase && b < kVBase + kVCount)
        return kSBase + ((a - kLBase) * kVCount + (b - kVBase)) * kTCount;
    if (a >= kSBase && a < kSBase + kSCount && (a - kSBase) % kTCount == 0 && b > kTBase &&
        b < kTBase + kTCount)
        return a + (b - kTBase);
    const std::uint64_t key = static_cast<std::uint64_t>(a) * 0x200000u + b;
    const auto* end = t::kCompositionKeys + t::kCompositionCount;
    const auto* at = std::lower_bound(t::kCompositionKeys, end, key);
    return at != end && *at == key ? t::kCompositionValues[at - t::kCompositionKeys] : 0;
}

// Whether cp is the second of a primary composite: it may join what comes
// before it.
bool composes_with_previous(char32_t cp) {
    // Hangul vowels and trailing consonants join the syllable before them.
    if ((cp >= kVBase && cp < kVBase + kVCount) || (cp > kTBase && cp < kTBase + kTCount)) return true;
    // The others, gathered once from the composition table (a few dozen).
    static const std::vector<char32_t> kSeconds = [] {
        std::vector<char32_t> seconds;
        for (std::size_t i = 0; i < t::kCompositionCount; ++i)
            seconds.push_back(static_cast<char32_t>(t::kCompositionKeys[i] & 0x1FFFFFu));
        std::sort(seconds.begin(), seconds.end());
        seconds.erase(std::unique(seconds.begin(), seconds.end()), seconds.end());
        return seconds;
    }();
    return std::binary_search(kSeconds.begin(), kSeconds.end(), cp);
}

// Whether NFC leaves cp as it is whatever surrounds it, as far as what comes
// before it goes: a starter that does not decompose and joins nothing before
// it. Nothing below U+0300 decomposes or composes with what precedes it (an
// "a" followed by U+0301 is caught at the U+0301), and a Hangul syllable
// decomposes only to compose again.
bool is_stable_starter(char32_t cp) {
    if (cp < 0x300 || (cp >= kSBase && cp < kSBase + kSCount)) return true;
    return combining_class(cp) == 0 && !composes_with_previous(cp) &&
           !std::binary_search(t::kDecompositionKeys, t::kDecompositionKeys + t::kDecompositionCount,
                               static_cast<std::uint32_t>(cp));
}

// A quick test that a text is in NFC, so that most labels need no
// normalisation at all: it is when every code point is a stable starter.
// False means "maybe not"; nfc() then decides.
bool is_nfc_quick(std::u32string_view text) {
    static const auto kStable = [] {
        std::array<bool, kDirectLimit> stable{};
        for (char32_t cp = 0; cp < kDirectLimit; ++cp) stable[cp] = is_stable_starter(cp);
        return stable;
    }();
    return std::all_of(text.begin(), text.end(),
                       [](char32_t c) { return c < kDirectLimit ? kStable[c] : is_stable_starter(c); });
}

// --- the validity criteria ------------------------------------------------------------

bool is_ascii(std::u32string_view s) {
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

bool starts_with_ace_prefix(std::u32string_view label) {
    return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' && label[3] == '-';
}

// RFC 5892 Appendix A.1 and A.2: where U+200C ZERO WIDTH NON-JOINER and U+200D
// ZERO WIDTH JOINER may stand.
bool joiners_allowed(std::u32string_view label) {
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char32_t c = label[i];
        if (c != 0x200C && c != 0x200D) continue;
        // 1. Both are allowed after a virama (Canonical_Combining_Class=9).
        if (i > 0 && (properties_of(label[i - 1]) & kViramaBit)) continue;
        // 2. ZWJ is allowed nowhere else.
        if (c == 0x200D) return false;
        // 3. ZWNJ needs a joining context: (L|D) T* ZWNJ T* (R|D).
        bool left = false;
        for (std::size_t j = i; j-- > 0;) {
            const std::uint8_t p = properties_of(label[j]);
            if (p & kTransparentBit) continue;
            left = (p & kJoinLeftBit) != 0;
            break;
        }
        bool right = false;
        for (std::size_t j = i + 1; j < label.size(); ++j) {
            const std::uint8_t p = properties_of(label[j]);
            if (p & kTransparentBit) continue;
            right = (p & kJoinRightBit) != 0;
            break;
        }
        if (!left || !right) return false;
    }
    return true;
}

// The Bidi rule of RFC 5893 section 2, for one label of a Bidi domain name.
bool meets_bidi_rule(std::u32string_view label) {
    // 1. The first character must be L, R or AL; R and AL make an RTL label.
    const Bidi first = bidi_of(label.front());
    if (first != kL && first != kRAL) return false;
    const bool rtl = first == kRAL;
    bool has_en = false, has_an = false;
    Bidi last_non_nsm = first;
    for (char32_t c : label) {
        const Bidi b = bidi_of(c);
        if (rtl) {
            // 2. An RTL label holds only R, AL, AN, EN, ES, CS, ET, ON, BN and NSM.
            if (b == kL || b == kOther) return false;
        } else {
            // 5. An LTR label holds only L, EN, ES, CS, ET, ON, BN and NSM.
            if (b == kRAL || b == kAN || b == kOther) return false;
        }
        has_en = has_en || b == kEN;
        has_an = has_an || b == kAN;
        if (b != kNSM) last_non_nsm = b;
    }
    if (rtl) {
        // 3. It ends with R, AL, EN or AN, then any number of NSM.
        if (last_non_nsm != kRAL && last_non_nsm != kEN && last_non_nsm != kAN) return false;
        // 4. EN and AN do not both occur.
        if (has_en && has_an) return false;
        return true;
    }
    // 6. An LTR label ends with L or EN, then any number of NSM.
    return last_non_nsm == kL || last_non_nsm == kEN;
}

// The validity criteria for a label under nontransitional processing, with
// CheckHyphens and UseSTD3ASCIIRules off and CheckJoiners on. A decoded label
// came from Punycode and may be anything; the others were mapped and
// normalised already. CheckBidi is applied by the caller, which knows whether
// the domain is a Bidi domain name.
bool is_valid_label(std::u32string_view label, bool decoded) {
    if (label.empty()) return true;
    // 1. The label is in NFC.
    if (decoded && !is_nfc_quick(label) && nfc(label) != label) return false;
    // 2.-3. (CheckHyphens is off.)
    // 4. Without CheckHyphens, the label must not begin with "xn--".
    if (starts_with_ace_prefix(label)) return false;
    // 5. It holds no U+002E FULL STOP.
    if (label.find(U'.') != std::u32string_view::npos) return false;
    // 6. It does not begin with a combining mark (General_Category=Mark).
    if (properties_of(label.front()) & kMarkBit) return false;
    // 7. Each code point is valid or a deviation.
    for (char32_t c : label) {
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') return false;
            continue;
        }
        const Status status = mapping_of(c).status;
        if (status != Status::Valid && status != Status::Deviation) return false;
    }
    // 8. CheckJoiners: the CONTEXTJ rules.
    return joiners_allowed(label);
}

// A Bidi domain name holds at least one code point of class R, AL or AN.
bool is_bidi_domain(std::u32string_view domain) {
    return std::any_of(domain.begin(), domain.end(), [](char32_t c) {
        if (c < 0x590) return false;
        const Bidi b = bidi_of(c);
        return b == kRAL || b == kAN;
    });
}

}  // namespace

std::optional<std::u32string> punycode_decode(std::string_view input) {
    // 1. The basic code points are those before the last delimiter, if any.
    const std::size_t delimiter = input.rfind('-');
    const std::size_t basic = delimiter == std::string_view::npos ? 0 : delimiter;
    std::u32string output;
    output.reserve(input.size());
    for (std::size_t j = 0; j < basic; ++j) {
        const auto c = static_cast<unsigned char>(input[j]);
        if (c >= 0x80) return std::nullopt;
        output.push_back(c);
    }
    // 2. The rest is a sequence of generalised variable-length integers, each
    //    a delta that inserts one code point.
    std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
    for (std::size_t in = basic > 0 ? basic + 1 : 0; in < input.size();) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        for (std::uint32_t k = kBase;; k += kBase) {
            if (in >= input.size()) return std::nullopt;
            const int digit = digit_value(input[in++]);
            if (digit < 0) return std::nullopt;
            const auto d = static_cast<std::uint32_t>(digit);
            if (d > (kMaxInt - i) / w) return std::nullopt;
            i += d * w;
            const std::uint32_t th = threshold(k, bias);
            if (d < th) break;
            if (w > kMaxInt / (kBase - th)) return std::nullopt;
            w *= kBase - th;
        }
        const auto count = static_cast<std::uint32_t>(output.size() + 1);
        bias = adapt(i - old_i, count, old_i == 0);
        if (i / count > kMaxInt - n) return std::nullopt;
        n += i / count;
        i %= count;
        if (n > 0x10FFFF) return std::nullopt;
        output.insert(output.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return output;
}

std::optional<std::string> punycode_encode(std::u32string_view input) {
    std::string output;
    // 1. Copy the basic code points, then a delimiter if there were any.
    for (char32_t c : input)
        if (c < 0x80) output.push_back(static_cast<char>(c));
    const auto basic = static_cast<std::uint32_t>(output.size());
    if (basic > 0) output.push_back('-');
    // 2. Insert the others in code point order, each as a delta.
    std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias, handled = basic;
    const auto total = static_cast<std::uint32_t>(input.size());
    while (handled < total) {
        std::uint32_t m = 0xFFFFFFFF;
        for (char32_t c : input)
            if (c >= n && c < m) m = c;
        if (m - n > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n && ++delta > kMaxInt) return std::nullopt;
            if (c != n) continue;
            std::uint32_t q = delta;
            for (std::uint32_t k = kBase;; k += kBase) {
                const std::uint32_t th = threshold(k, bias);
                if (q < th) break;
                output.push_back(digit_char(th + (q - th) % (kBase - th)));
                q = (q - th) / (kBase - th);
            }
            output.push_back(digit_char(q));
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return output;
}

std::u32string nfc(std::u32string_view input) {
    // Most text is in NFC already.
    if (is_nfc_quick(input)) return std::u32string(input);
    // 1. Full canonical decomposition.
    std::u32string d;
    d.reserve(input.size() + 8);
    for (char32_t c : input) append_decomposition(d, c);
    // 2. Canonical ordering: each run of non-starters sorted by combining
    //    class, stably, so that a long run costs n log n: each mark is keyed
    //    by its class, then its place in the run, then itself (8 + 35 + 21
    //    bits), and the keys are sorted.
    std::vector<std::uint64_t> keys;
    for (std::size_t i = 0; i < d.size();) {
        if (combining_class(d[i]) == 0) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < d.size() && combining_class(d[end]) != 0) ++end;
        if (end - i > 1) {
            keys.clear();
            for (std::size_t k = i; k < end; ++k)
                keys.push_back(std::uint64_t{combining_class(d[k])} << 56 | std::uint64_t{k - i} << 21 |
                               std::uint64_t{d[k]});
            std::sort(keys.begin(), keys.end());
            for (std::size_t k = i; k < end; ++k) d[k] = static_cast<char32_t>(keys[k - i] & 0x1FFFFF);
        }
        i = end;
    }
    // 3. Canonical composition: each character joins the last starter unless
    //    a character between them blocks it (class zero, or not lower).
    std::u32string out;
    out.reserve(d.size());
    std::size_t starter = std::u32string::npos;
    int last_class = -1;
    for (char32_t c : d) {
        const std::uint8_t cc = combining_class(c);
        if (starter != std::u32string::npos) {
            const bool adjacent = out.size() - 1 == starter;
            const bool blocked = !adjacent && (last_class == 0 || last_class >= cc);
            // (The second of every composite is at or above U+0300: a mark
            // or a Hangul jamo.)
            if (!blocked && c >= 0x300) {
                if (const char32_t composite = compose_pair(out[starter], c)) {
                    out[starter] = composite;
                    continue;
                }
            }
        }
        if (cc == 0) starter = out.size();
        last_class = cc;
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> to_ascii(std::string_view domain) {
    // 1. Map each code point by its status. A disallowed code point is an
    //    error; as every error fails the whole domain, stop there.
    std::u32string mapped;
    mapped.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size();) {
        const char32_t c = next_code_point(domain, i);
        if (c < 0x80) {
            mapped.push_back(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
            continue;
        }
        const Mapping m = mapping_of(c);
        switch (m.status) {
            case Status::Valid:
            case Status::Deviation:  // kept: nontransitional processing
                mapped.push_back(c);
                break;
            case Status::Mapped:
                mapped.append(m.to);
                break;
            case Status::Ignored:
                break;
            case Status::Disallowed:
                return std::nullopt;
        }
    }

    // 2. Normalise to NFC (most domains are already).
    if (!is_nfc_quick(mapped)) mapped = nfc(mapped);
    const std::u32string& normalized = mapped;

    // 3. Break into labels at U+002E FULL STOP. A label is a view of the
    //    normalised text, or of its own Punycode decoding (step 4).
    struct Label {
        std::u32string_view text;
        bool decoded = false;
        std::u32string decoding;
        std::u32string_view ascii;  // a decoded label's "xn--" form as written
    };
    std::vector<Label> labels;
    labels.reserve(static_cast<std::size_t>(std::count(normalized.begin(), normalized.end(), U'.')) + 1);
    for (std::size_t start = 0;;) {
        const std::size_t dot = std::min(normalized.find(U'.', start), normalized.size());
        labels.push_back({std::u32string_view(normalized).substr(start, dot - start), false, {}, {}});
        if (dot == normalized.size()) break;
        start = dot + 1;
    }

    // 4. Convert each "xn--" label to Unicode:
    for (Label& label : labels) {
        if (!starts_with_ace_prefix(label.text)) continue;
        // 4.1. It must be all ASCII.
        if (!is_ascii(label.text)) return std::nullopt;
        // 4.2. The rest must be valid Punycode.
        std::string ascii(label.text.begin() + 4, label.text.end());
        auto decoded = punycode_decode(ascii);
        if (!decoded) return std::nullopt;
        // 4.3. It must not decode to nothing or to ASCII only.
        if (decoded->empty() || is_ascii(*decoded)) return std::nullopt;
        // (No label is added from here on, so the view stays valid.)
        label.decoding = std::move(*decoded);
        label.ascii = label.text;
        label.text = label.decoding;
        label.decoded = true;
    }
    //    ...then validate every label: the validity criteria, and with
    //    CheckBidi the Bidi rule for each label of a Bidi domain name.
    const bool bidi_domain = std::any_of(labels.begin(), labels.end(),
                                         [](const Label& label) { return is_bidi_domain(label.text); });
    for (const Label& label : labels) {
        if (!is_valid_label(label.text, label.decoded)) return std::nullopt;
        if (bidi_domain && !label.text.empty() && !meets_bidi_rule(label.text)) return std::nullopt;
    }

    // ToASCII: each label that is not all ASCII becomes "xn--" and its Punycode.
    std::string out;
    out.reserve(domain.size() + 8);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i) out.push_back('.');
        // A decoded label encodes back to the Punycode it came from (that
        // encoding is unique), so the text as written is kept.
        const std::u32string_view text = labels[i].decoded ? labels[i].ascii : labels[i].text;
        if (is_ascii(text)) {
            for (char32_t c : text) out.push_back(static_cast<char>(c));
            continue;
        }
        auto encoded = punycode_encode(text);
        if (!encoded) return std::nullopt;
        out += "xn--";
        out += *encoded;
    }
    return out;
}

}  // namespace velquinor::url::idna
