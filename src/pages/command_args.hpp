// Reading a page command's named arguments: each reader answers the value or
// the failure text the page's promise rejects with.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "result/result.hpp"

namespace velquinor::platform::args {

// Carries only the error, so it converts to the Result type of each reader below.
inline Unexpected<Error> invalid(std::string_view name, std::string_view expected) {
    return fail("invalid argument `" + std::string(name) + "`: expected " + std::string(expected));
}

// Missing and null look the same to the readers: both give nullptr. The pointer leads into `args`
// and holds only while that value lives unchanged.
inline const nlohmann::json* find(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(name);
    return it == args.end() || it->is_null() ? nullptr : &*it;
}

inline Result<std::string> text(const nlohmann::json& args, std::string_view name) {
    const auto* v = find(args, name);
    if (!v || !v->is_string()) return invalid(name, "a string");
    return v->get<std::string>();
}

// Absent or null is a success without a value, while a value of another type, such as 5, still
// fails.
inline Result<std::optional<std::string>> optional_text(const nlohmann::json& args, std::string_view name) {
    const auto* v = find(args, name);
    if (!v) return std::optional<std::string>();
    if (!v->is_string()) return invalid(name, "a string");
    return std::optional<std::string>(v->get<std::string>());
}

// One item of another type fails the whole list; an empty array is accepted.
inline Result<std::vector<std::string>> texts(const nlohmann::json& args, std::string_view name) {
    const auto* v = find(args, name);
    if (!v || !v->is_array()) return invalid(name, "an array of strings");
    std::vector<std::string> out;
    for (const auto& item : *v) {
        if (!item.is_string()) return invalid(name, "an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

inline Result<double> number(const nlohmann::json& args, std::string_view name) {
    const auto* v = find(args, name);
    // Whole numbers are accepted too and come back as doubles.
    if (!v || !v->is_number() || !std::isfinite(v->get<double>())) return invalid(name, "a finite number");
    return v->get<double>();
}

inline Result<std::uint32_t> id(const nlohmann::json& args, std::string_view name) {
    const auto* v = find(args, name);
    // A parsed integer counts as unsigned only without a minus sign, so -1 and 1.0 are both
    // refused. The range is tested at 64 bits, before narrowing: 4294967296 would otherwise turn
    // into 0.
    if (!v || !v->is_number_unsigned() || v->get<std::uint64_t>() > UINT32_MAX)
        return invalid(name, "a non-negative whole number");
    return v->get<std::uint32_t>();
}

}  // namespace velquinor::platform::args
