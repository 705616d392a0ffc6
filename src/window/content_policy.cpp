/*
 * Fills nonce placeholders in an HTML document and writes a policy that admits exactly those
 * nonces. The policy text is parsed into an ordered list of directives, which the script pass and
 * then the style pass extend before it is joined back into text. Both passes edit the same
 * document string in place. A nonce that cannot be drawn ends the work with an error, so no partly
 * filled document is returned.
 */
#include "window/content_policy.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/system.hpp"

namespace velquinor::window {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

// Runs of whitespace count as one separator, and blank text gives an empty list, which
// parse_policy relies on to skip empty pieces.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_ascii_space(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Directives split at ";", each trimmed, its first word the name and the rest
// its sources. Empty pieces are skipped.
std::vector<Directive> parse_policy(std::string_view text) {
    std::vector<Directive> directives;
    // Stepping one past the end stops the loop: for "a;b" the pieces start at 0 and 2, then start
    // becomes 4, beyond the size of 3.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = std::min(text.find(';', start), text.size());
        auto words = split_words(text.substr(start, end - start));
        if (!words.empty()) {
            Directive d{std::move(words.front()), {}};
            d.sources.assign(std::make_move_iterator(words.begin() + 1),
                             std::make_move_iterator(words.end()));
            directives.push_back(std::move(d));
        }
        start = end + 1;
    }
    return directives;
}

// Replaces each occurrence of placeholder by its own fresh nonce and returns
// the "'nonce-N'" sources in document order.
Result<std::vector<std::string>> fill_nonces(std::string& document, std::string_view placeholder,
                                             const NonceSource& nonce) {
    std::vector<std::string> sources;
    for (std::size_t at = document.find(placeholder); at != std::string::npos;) {
        auto value = nonce();
        if (!value) return Unexpected(value.error());
        std::string number = std::to_string(*value);
        document.replace(at, placeholder.size(), number);
        sources.push_back("'nonce-" + number + "'");
        // The number may differ in length from the placeholder, so the search resumes right after
        // the inserted digits and never rescans them.
        at = document.find(placeholder, at + number.size());
    }
    return sources;
}

// Extends one directive: 'self' first if missing, then the nonces, then the
// hashes, at its end (the directive is created if the policy has none).
void extend(std::vector<Directive>& directives, std::string_view name, const std::vector<std::string>& nonces,
            std::span<const std::string_view> hashes) {
    // With nothing to add, the policy keeps its meaning: a missing directive is not created, and
    // browsers go on falling back to default-src.
    if (nonces.empty() && hashes.empty()) return;
    // The first directive of that name is extended; browsers ignore later duplicates.
    auto it = std::ranges::find(directives, name, &Directive::name);
    if (it == directives.end()) it = directives.insert(directives.end(), Directive{std::string(name), {}});
    auto& sources = it->sources;
    // A newly created directive replaces the default-src fallback for its kind of resource, so
    // without 'self' the content's own files would not be admitted by it.
    if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
    sources.insert(sources.end(), nonces.begin(), nonces.end());
    sources.insert(sources.end(), hashes.begin(), hashes.end());
}

std::string policy_text_of(const std::vector<Directive>& directives) {
    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d.name;
        for (const auto& s : d.sources) out += " " + s;
    }
    return out;
}

}  // namespace

Result<std::uint64_t> random_nonce() {
    std::array<std::uint8_t, sizeof(std::uint64_t)> bytes{};
    if (auto filled = platform::fill_random(bytes); !filled)
        return fail("no random numbers for a nonce: " + filled.error().text);
    std::uint64_t value = 0;
    // All 64 bits are used, so the decimal form has at most 20 digits; byte order does not matter
    // for a random value.
    std::memcpy(&value, bytes.data(), bytes.size());
    return value;
}

Result<PolicedDocument> apply_policy(std::string_view policy_text, std::string document,
                                     std::span<const std::string_view> script_hashes,
                                     const NonceSource& nonce) {
    auto directives = parse_policy(policy_text);

    auto script_nonces = fill_nonces(document, kScriptNoncePlaceholder, nonce);
    if (!script_nonces) return Unexpected(script_nonces.error());
    // For example, "default-src 'self'" with one script nonce 7 and no hashes becomes "default-src
    // 'self'; script-src 'self' 'nonce-7'".
    extend(directives, "script-src", *script_nonces, script_hashes);

    auto style_nonces = fill_nonces(document, kStyleNoncePlaceholder, nonce);
    if (!style_nonces) return Unexpected(style_nonces.error());
    extend(directives, "style-src", *style_nonces, {});

    return PolicedDocument{std::move(document), policy_text_of(directives)};
}

}  // namespace velquinor::window
