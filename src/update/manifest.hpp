// The update manifest: the JSON document the update endpoint answers with, read
// into a checked record.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result/result.hpp"
#include "update/rfc3339.hpp"
#include "update/semver.hpp"

namespace velquinor::update {

struct PlatformEntry {
    std::string url;  // absolute, as the URL parser writes it
    std::string signature;
};

struct Manifest {
    Version version;  // leading "v"s removed
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // Set: the per-platform form. Unset: the flat form, and then `url` and
    // `signature` are both set.
    std::optional<std::map<std::string, PlatformEntry>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// Deepest nesting of arrays and objects a response may have; a manifest needs three.
inline constexpr int kMaxJsonDepth = 64;

// Parses a response body; fails on text that is not JSON and on nesting deeper
// than kMaxJsonDepth, so a hostile document cannot exhaust the stack later.
Result<nlohmann::json> parse_json_body(std::string_view body);

// Reads a manifest: an object (members `version` or `name`, `notes`,
// `pub_date`, `platforms`, `url`, `signature`; others ignored) or an array of
// exactly those six values in that order.
Result<Manifest> read_manifest(const nlohmann::json& value);

// One-line renderings for the debug log.
std::string describe_json(const nlohmann::json& value);
std::string describe(const Manifest& manifest);

}  // namespace velquinor::update
