// Fuzz target for the two text formats of the update manifest: RFC 3339
// date-times and semantic versions. Properties, for any input bytes:
//  - a date-time that reads is written back as text that reads to the same
//    value, and writing that again gives the same text;
//  - a version that reads is written back as exactly the input (the reader
//    takes only the canonical form), and precedence orders it consistently
//    against a second version (the input's text after a "|");
//  - nothing crashes, leaks or reads out of bounds (the sanitizers).
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "update/rfc3339.hpp"
#include "update/semver.hpp"

namespace {

using velquinor::fuzz::check;
namespace update = velquinor::update;

void date_time(std::string_view input) {
    const auto time = update::parse_rfc3339(input);
    if (!time) {
        check(!time.error().text.empty(), "a failure without a message", input);
        return;
    }
    const std::string text = update::to_string(*time);
    const auto again = update::parse_rfc3339(text);
    check(again.has_value(), "a written date-time does not read", input, text);
    check(*again == *time, "a written date-time reads to another value", input, text);
    check(update::to_string(*again) == text, "writing a date-time twice differs", input, text);
}

std::strong_ordering reversed(std::strong_ordering order) { return 0 <=> order; }

// The input up to its first "|" is one version, the rest a second one.
void version(std::string_view input) {
    const std::size_t bar = input.find('|');
    const std::string_view first = input.substr(0, bar);
    const auto parsed = update::parse_version(first);
    if (!parsed) {
        check(!parsed.error().text.empty(), "a failure without a message", input);
        return;
    }
    const std::string text = update::to_string(*parsed);
    check(text == first, "a version is not written back as it was read", input, text);
    check(update::compare(*parsed, *parsed) == std::strong_ordering::equal, "a version differs from itself",
          input);
    if (bar == std::string_view::npos) return;
    const auto other = update::parse_version(input.substr(bar + 1));
    if (!other) return;
    const auto order = update::compare(*parsed, *other);
    check(order == reversed(update::compare(*other, *parsed)), "precedence is not antisymmetric", input);
    // Build metadata decides only between otherwise equal versions, so equal
    // precedence means the same version.
    check((order == std::strong_ordering::equal) == (*parsed == *other),
          "equal precedence, different versions", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    date_time(input);
    version(input);
    return 0;
}
