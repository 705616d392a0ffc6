// The command keys that local pages in the main window may call: the core
// facilities' default sets, in their order. Generated at build time from
// default_sets.txt.
#pragma once

#include <span>
#include <string_view>

namespace velquinor::permissions {

std::span<const std::string_view> default_allowed_keys();

}  // namespace velquinor::permissions
