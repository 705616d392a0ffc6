// Fuzz target for the URL parser and the navigation verdict.
// Properties, for any input bytes:
//  - a parsed URL's href parses again, to the same href (also when the input
//    is read against a base URL);
//  - the verdict on an input equals the verdict on its href, so judging the
//    engine's report or its normalised form cannot disagree;
//  - nothing crashes, leaks or reads out of bounds (the sanitizers).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.hpp"
#include "window/navigation_policy.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input, const std::string& detail) {
    std::fprintf(stderr, "%s\n  input: %.*s\n  %s\n", what, static_cast<int>(input.size()), input.data(),
                 detail.c_str());
    std::abort();
}

void check_round_trip(std::string_view input, const velquinor::url::Url& url) {
    const std::string href = url.href();
    const auto again = velquinor::url::try_parse(href);
    if (!again) fail("href does not parse", input, href);
    if (again->href() != href) fail("href changes when parsed again", input, href + " -> " + again->href());
}

const velquinor::window::PolicyHosts kHosts{"app.velquinor.test", "velquinor.test"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto verdict = velquinor::window::judge_navigation(input, kHosts);
    if (const auto url = velquinor::url::try_parse(input)) {
        check_round_trip(input, *url);
        const auto on_href = velquinor::window::judge_navigation(url->href(), kHosts);
        if (on_href.verdict != verdict.verdict || on_href.normalised != verdict.normalised)
            fail("verdict differs on the href", input, url->href());
        (void)url->origin();
    }

    static const auto base = velquinor::url::try_parse("https://app.velquinor.test/dir/page?q#f");
    if (const auto relative = velquinor::url::try_parse(input, &*base)) check_round_trip(input, *relative);
    return 0;
}
