// Path functions for pages, with POSIX rules: the same answers as Node's
// path.posix, so a page's path code behaves here as it does there.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velquinor::platform::path {

std::string normalize(std::string_view path);
std::string join(std::span<const std::string> parts);
// Against `cwd` (an absolute path) when no part is absolute.
std::string resolve(std::span<const std::string> parts, std::string_view cwd);
bool is_absolute(std::string_view path);
std::string dirname(std::string_view path);
// The last part; `ext` is cut off its end when it matches (and is not all of it).
std::string basename(std::string_view path, std::string_view ext = {});
// From the last "." of the last part, "" when there is none.
std::string extname(std::string_view path);

}  // namespace velquinor::platform::path
