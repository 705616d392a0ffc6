// The default window icon: the emblem tile at 32 x 32, 8-bit RGBA (4096 bytes),
// rendered at build time from the emblem source.
#pragma once

#include <cstdint>

#include "platform/types.hpp"

namespace velquinor::core {

inline constexpr std::uint32_t kDefaultIconSize = 32;

platform::Image default_window_icon();

}  // namespace velquinor::core
