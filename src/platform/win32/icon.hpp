// The shell's RGBA images as Windows icons.
#pragma once

#include "platform/types.hpp"
#include "platform/win32/handles.hpp"
#include "result/result.hpp"

namespace velquinor::platform::win32 {

// An icon with the image's pixels and its alpha channel; fails for an empty
// image or one whose pixel count does not match its size.
Result<UniqueIcon> make_icon(const Image& image);

}  // namespace velquinor::platform::win32
