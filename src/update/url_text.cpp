/*
 * Reduces a parsed URL to two owned strings.
 */
#include "update/url_text.hpp"

#include "url/url.hpp"

namespace velquinor::update {

Result<ParsedUrl> parse_url(std::string_view text) {
    auto url = url::parse(text);
    // The error can be moved, as url ends here.
    if (!url) return Unexpected(std::move(url).error());
    return ParsedUrl{url->href(), url->scheme()};
}

}  // namespace velquinor::update
