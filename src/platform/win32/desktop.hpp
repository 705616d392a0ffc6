// What the backend asks of the Windows shell: handing a URL to its handler,
// the user's folders, and decoding images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/types.hpp"
#include "result/result.hpp"

namespace velquinor::platform::win32 {

Result<void> open_with_default_handler(std::string_view url);
Result<std::string> user_special_dir(std::string_view kind);
Result<Image> decode_image(std::span<const std::uint8_t> encoded, std::uint32_t max_side,
                           std::size_t max_pixels);

}  // namespace velquinor::platform::win32
