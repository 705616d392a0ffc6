// The one place the update code calls the URL parser.
#pragma once

#include <string>
#include <string_view>

#include "result/result.hpp"

namespace velquinor::update {

struct ParsedUrl {
    std::string href;    // as the parser writes it
    std::string scheme;  // lower case, without ":"
};

// Parses an absolute URL; the failure carries the parser's message.
Result<ParsedUrl> parse_url(std::string_view text);

inline Result<std::string> parse_url_href(std::string_view text) {
    auto url = parse_url(text);
    if (!url) return Unexpected(url.error());
    return std::move(url->href);
}

}  // namespace velquinor::update
