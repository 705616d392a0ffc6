// Encoded images (PNG, ICO) to the platform's RGBA images, through GdkPixbuf's loaders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/types.hpp"
#include "result/result.hpp"

namespace velquinor::platform::gtk {

Result<Image> decode_image(std::span<const std::uint8_t> encoded, std::uint32_t max_side,
                           std::size_t max_pixels);

}  // namespace velquinor::platform::gtk
