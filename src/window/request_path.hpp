// Which packaged file a request to the local content origin names, and its
// content type.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "window/packaged_content.hpp"

namespace velquinor::window {

// The path a request URL names: query and fragment dropped, origin dropped, one
// trailing "/" dropped, percent-decoded (invalid UTF-8 replaced), then
// "index.html" when empty or else without its one leading "/".
std::string request_path(std::string_view url);

// The packaged file for a path: the key "/" + path, else path + ".html", path +
// "/index.html" and "index.html" in turn, each try after the first announced
// by a debug line. Null only when not even "index.html" is packaged.
const PackagedFile* find_asset(std::span<const PackagedFile> files, std::string_view path);

// The content type of a packaged file, by its key's extension.
std::string_view content_type(std::string_view key);

}  // namespace velquinor::window
