/*
 * Turns version text into a Version, writes it back and ranks two of them. The reader walks the
 * text once with a single position that its helpers advance, and the first problem found ends the
 * parse. Numeric identifiers stay text and are ranked as digit strings, so they may be longer than
 * a 64-bit number can hold. The ranking relies on the reader having refused empty identifiers and
 * leading zeros in pre-release numbers.
 */
#include "update/semver.hpp"

#include <fmt/format.h>
#include <algorithm>

namespace velquinor::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// An empty string also counts as all digits; read_identifiers rejects empty identifiers before it
// asks.
bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

// Reads one of the three numeric parts at `pos`, advancing it.
Result<std::uint64_t> read_number(std::string_view text, std::size_t& pos, std::string_view part) {
    const std::size_t start = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    // No digit was consumed, so text[start] is the offending character, unless the text has ended;
    // that case comes first because there is nothing to index.
    if (pos == start) {
        if (start >= text.size())
            return fail(fmt::format("unexpected end of input while parsing {} version number", part));
        return fail(
            fmt::format("unexpected character '{}' while parsing {} version number", text[start], part));
    }
    const std::string_view digits = text.substr(start, pos - start);
    // A single "0" passes, while "01" and "00" are refused.
    if (digits.size() > 1 && digits[0] == '0')
        return fail(fmt::format("invalid leading zero in {} version number", part));
    std::uint64_t value = 0;
    for (char c : digits) {
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With value
        // 1844674407370955161, a next digit of 5 gives a limit of 1844674407370955161 and fits
        // exactly as UINT64_MAX; a 6 lowers the limit to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - d) / 10)
            return fail(fmt::format("value of {} version number exceeds u64::MAX", part));
        value = value * 10 + d;
    }
    return value;
}

// Reads dot-separated identifiers up to `stop` (or the end), advancing `pos`.
Result<std::vector<std::string>> read_identifiers(std::string_view text, std::size_t& pos, char stop,
                                                  bool pre_release) {
    const std::string_view what = pre_release ? "pre-release identifier" : "build metadata";
    std::vector<std::string> ids;
    // One identifier per turn. A dot obliges another to follow, so "1.0.0-a." fails on an empty
    // segment.
    while (true) {
        const std::size_t start = pos;
        while (pos < text.size() && is_identifier_char(text[pos])) ++pos;
        const std::string_view id = text.substr(start, pos - start);
        if (id.empty()) {
            if (pos >= text.size()) return fail(fmt::format("empty identifier segment in {}", what));
            // `stop` only selects the message: "1.0.0-+x" reports an empty segment instead of an
            // unexpected '+'.
            if (text[pos] == '.' || text[pos] == stop)
                return fail(fmt::format("empty identifier segment in {}", what));
            return fail(fmt::format("unexpected character '{}' while parsing {}", text[pos], what));
        }
        // "0" and "0a" are allowed and "01" is not; build metadata skips this test and may hold
        // "001".
        if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id))
            return fail(fmt::format("invalid leading zero in {}", what));
        ids.emplace_back(id);
        if (pos < text.size() && text[pos] == '.') {
            ++pos;
            continue;
        }
        // `pos` now rests on the first character that belongs to no identifier, and parse_version
        // decides whether it may stand there.
        return ids;
    }
}

// Numeric identifiers have no leading zeros in a pre-release, so the longer
// digit string is the larger number. Build metadata may carry leading zeros;
// they are compared by value first and then as text.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    const auto strip = [](std::string_view s) {
        const std::size_t nz = s.find_first_not_of('0');
        return nz == std::string_view::npos ? std::string_view() : s.substr(nz);
    };
    // Zero strips to an empty view, so it has the smallest length and ranks below every other
    // number.
    const std::string_view sa = strip(a), sb = strip(b);
    // Length decides first: "10" is above "9" although '1' sorts before '9'. At equal length, text
    // order is numeric order.
    if (auto c = sa.size() <=> sb.size(); c != 0) return c;
    if (auto c = sa.compare(sb) <=> 0; c != 0) return c;
    // Same value, different spelling: "01" ranks below "1". Only identical text comes out equal,
    // which keeps compare in step with Version's ==.
    return a.compare(b) <=> 0;
}

// Walks both lists in step, and the first differing pair decides: "alpha.1" is below "alpha.beta"
// because a number ranks below text.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const bool na = all_digits(a[i]), nb = all_digits(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (na && nb)
            c = compare_numeric(a[i], b[i]);
        else if (na != nb)
            c = na ? std::strong_ordering::less : std::strong_ordering::greater;  // numeric below text
        else
            c = a[i].compare(b[i]) <=> 0;  // ASCII order
        if (c != 0) return c;
    }
    // All shared positions are equal here, so "alpha" is below "alpha.1".
    return a.size() <=> b.size();  // shorter list below longer one
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
    if (text.empty()) return fail("empty string, expected a semver version");
    Version v;
    std::size_t pos = 0;
    auto major = read_number(text, pos, "major");
    if (!major) return Unexpected(major.error());
    // All three numbers are required: "1.2" ends too early after minor, and "1-2.3" stops at the
    // '-'.
    if (pos >= text.size() || text[pos] != '.')
        return fail(pos >= text.size()
                        ? "unexpected end of input while parsing major version number"
                        : fmt::format("unexpected character '{}' after major version number", text[pos]));
    ++pos;
    auto minor = read_number(text, pos, "minor");
    if (!minor) return Unexpected(minor.error());
    if (pos >= text.size() || text[pos] != '.')
        return fail(pos >= text.size()
                        ? "unexpected end of input while parsing minor version number"
                        : fmt::format("unexpected character '{}' after minor version number", text[pos]));
    ++pos;
    auto patch = read_number(text, pos, "patch");
    if (!patch) return Unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    // Only a hyphen directly after the patch number opens a pre-release; in "1.0.0+a-b" the hyphen
    // belongs to the build metadata.
    if (pos < text.size() && text[pos] == '-') {
        ++pos;
        auto pre = read_identifiers(text, pos, '+', true);
        if (!pre) return Unexpected(pre.error());
        v.pre = std::move(*pre);
    }
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
        // Nothing may follow build metadata, so no real separator is passed. In "1.0.0+a+b"
        // reading stops at the second '+', which the check below refuses.
        auto build = read_identifiers(text, pos, '\0', false);
        if (!build) return Unexpected(build.error());
        v.build = std::move(*build);
    }
    if (pos < text.size())
        return fail(fmt::format("unexpected character '{}' after patch version number", text[pos]));
    return v;
}

// Identifiers are written as stored, so a parsed version gives back exactly the text it was read
// from.
std::string to_string(const Version& version) {
    std::string out = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    const auto join = [&out](char lead, const std::vector<std::string>& ids) {
        if (ids.empty()) return;
        out += lead;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (i) out += '.';
            out += ids[i];
        }
    };
    // The pre-release must come first: after a '+', its hyphen would be read as part of the build
    // metadata.
    join('-', version.pre);
    join('+', version.build);
    return out;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A pre-release ranks below the release it leads to.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    // Either both lists are empty, which compares equal and falls through to the build metadata,
    // or both have identifiers.
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0) return c;
    // Last tie-break: no build metadata below some, then identifier by identifier.
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    return compare_identifiers(a.build, b.build);
}

}  // namespace velquinor::update
