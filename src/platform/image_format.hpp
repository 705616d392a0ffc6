// The encoded image formats pages may hand the shell, told by their first bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velquinor::platform {

// "png" or "ico" (the names the toolkit's loaders go by), or nothing for any
// other format.
inline std::optional<std::string_view> encoded_image_format(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (bytes.size() >= sizeof kPng && std::equal(std::begin(kPng), std::end(kPng), bytes.begin()))
        return "png";
    // An icon directory: reserved 0, type 1, and at least one image.
    if (bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0 &&
        (bytes[4] != 0 || bytes[5] != 0))
        return "ico";
    return std::nullopt;
}

}  // namespace velquinor::platform
