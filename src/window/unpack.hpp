// A packaged file's bytes as they are served. Linux builds pack their content
// Brotli-compressed; the Windows build, which has no Brotli decoder, stores it
// as it is. Each build links the one matching how its content was packed.
#pragma once

#include <string>

#include "result/result.hpp"
#include "window/packaged_content.hpp"

namespace velquinor::window {

Result<std::string> unpack(const PackagedFile& file);

}  // namespace velquinor::window
