// Reading a page command's named arguments: each reader answers the value or
// the failure text the page's promise rejects with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velquinor::platform::args {

using Failure = std::unexpected<nlohmann::json>;

// For "rid" and "a number" the text reads: invalid argument `rid`: expected a number.
inline Failure invalid(std::string_view name, std::string_view expected) {
    return Failure(
        nlohmann::json("invalid argument `" + std::string(name) + "`: expected " + std::string(expected)));
}

// A missing name, a null value and arguments that are not an object all read as absent. The
// pointer refers into `args` and is valid only as long as that value lives unchanged.
inline const nlohmann::json* find(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(name);
    return it == args.end() || it->is_null() ? nullptr : &*it;
}

inline std::expected<std::string, nlohmann::json> text(const nlohmann::json& args, std::string_view name) {
    const auto* v = find(args, name);
    if (!v || !v->is_string()) return invalid(name, "a string");
    return v->get<std::string>();
}

inline std::expected<std::optional<std::string>, nlohmann::json> optional_text(const nlohmann::json& args,
                                                                               std::string_view name) {
    const auto* v = find(args, name);
    // Absent is a success with an empty optional; a value of the wrong type still fails.
    if (!v) return std::nullopt;
    if (!v->is_string()) return invalid(name, "a string");
    return v->get<std::string>();
}

inline std::expected<std::vector<std::string>, nlohmann::json> texts(const nlohmann::json& args,
                                                                     std::string_view name) {
    const auto* v = find(args, name);
    if (!v || !v->is_array()) return invalid(name, "an array of strings");
    std::vector<std::string> out;
    for (const auto& item : *v) {
        // One item of another type fails the whole list, so no partial list gets out. An empty
        // array is accepted.
        if (!item.is_string()) return invalid(name, "an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

inline std::expected<std::uint32_t, nlohmann::json> id(const nlohmann::json& args, std::string_view name) {
    const auto* v = find(args, name);
    // The parser stores whole numbers without a minus sign as unsigned, so -1 and 1.5 are refused
    // by type. The range is tested at 64 bits, before narrowing: 4294967296 is refused instead of
    // wrapping to 0.
    if (!v || !v->is_number_unsigned() || v->get<std::uint64_t>() > UINT32_MAX)
        return invalid(name, "a non-negative whole number");
    return v->get<std::uint32_t>();
}

inline std::expected<double, nlohmann::json> number(const nlohmann::json& args, std::string_view name) {
    const auto* v = find(args, name);
    // Whole numbers pass too and are converted, so 5 reads as 5.0; beyond 2^53 the conversion can
    // round.
    if (!v || !v->is_number()) return invalid(name, "a number");
    return v->get<double>();
}

inline std::expected<bool, nlohmann::json> flag(const nlohmann::json& args, std::string_view name) {
    const auto* v = find(args, name);
    // There is no conversion: 0, 1 and "true" are refused.
    if (!v || !v->is_boolean()) return invalid(name, "true or false");
    return v->get<bool>();
}

}  // namespace velquinor::platform::args
