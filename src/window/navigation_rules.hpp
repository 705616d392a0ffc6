// The navigation rule again, as URL patterns the web engine can check on its
// own before a top-level load sends its request. They are made from the same
// portal hosts and local origin as judge_navigation() and must agree with it on
// every URL the engine loads from the network: a unit test runs both over the
// hostile-URL table and the URL Standard's test URLs.
//
// Patterns use the engine's regular-expression subset: literal characters,
// ".", character sets (also negated), groups, the quantifiers "?", "*" and "+",
// "^" at the start and "$" at the end; no alternation and no counted repeats.
// They are matched against the URL as the engine serialises it (scheme and
// host already in lower case), case-sensitively.
#pragma once

#include <string>
#include <vector>

#include "window/navigation_policy.hpp"

namespace velquinor::window {

// Patterns of the URLs the main frame may load; every other top-level load is
// blocked before its request.
std::vector<std::string> main_frame_url_patterns(const PolicyHosts& hosts);

}  // namespace velquinor::window
