// Semantic versions: a strict reader, the canonical writer and precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"

namespace velquinor::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;    // pre-release identifiers, in order
    std::vector<std::string> build;  // build metadata identifiers, in order

    bool operator==(const Version&) const = default;
};

// Reads MAJOR.MINOR.PATCH[-PRE][+BUILD] with nothing before or after it: three
// numeric parts without leading zeros, dot-separated identifiers of ASCII
// letters, digits and hyphens, numeric pre-release identifiers without leading
// zeros.
Result<Version> parse_version(std::string_view text);

// MAJOR.MINOR.PATCH[-PRE][+BUILD].
std::string to_string(const Version& version);

// Precedence: the numeric parts, then the pre-release (a version without one
// is higher), identifier by identifier; build metadata decides only between
// versions that are otherwise equal.
std::strong_ordering compare(const Version& a, const Version& b);

inline std::strong_ordering operator<=>(const Version& a, const Version& b) { return compare(a, b); }

}  // namespace velquinor::update
