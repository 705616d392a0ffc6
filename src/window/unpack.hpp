// A packaged file's bytes as they are served. The packager stores them as
// they are; what is checked here is that the generated record is whole.
#pragma once

#include <string>

#include "result/result.hpp"
#include "window/packaged_content.hpp"

namespace velquinor::window {

Result<std::string> unpack(const PackagedFile& file);

}  // namespace velquinor::window
