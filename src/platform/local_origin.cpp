#include "platform/local_origin.hpp"

#include "platform/types.hpp"

namespace velquinor::platform {

// Scheme "://" host, port and the rest ignored. (The URL's own origin would be
// "null" for a scheme of ours, so it is built here.)
bool is_local_origin(const url::Url& parsed) {
    return parsed.scheme() + "://" + parsed.host_text() == kContentOrigin;
}

bool is_local_origin(std::string_view url) {
    const auto parsed = url::try_parse(url);
    return parsed && is_local_origin(*parsed);
}

}  // namespace velquinor::platform
