// Whether an address is on the shell's own local content origin: the one form
// it serves, velquinor://localhost, with any port and path. Both the
// navigation rule and the page permissions decide "local" with this test.
#pragma once

#include <string_view>

#include "url/url.hpp"

namespace velquinor::platform {

bool is_local_origin(const url::Url& parsed);
bool is_local_origin(std::string_view url);

}  // namespace velquinor::platform
