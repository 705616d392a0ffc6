#include "window/navigation_rules.hpp"

#include <string_view>

#include "platform/types.hpp"

namespace velquinor::window {

namespace {

std::string escape(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (std::string_view(".^$*+?()[]{}|\\").find(ch) != std::string_view::npos) out.push_back('\\');
        out.push_back(ch);
    }
    return out;
}

// Pieces of a serialised URL's authority. The serialiser percent-encodes "@",
// "/", "?" and "#" inside the user information, so the last "@" before the
// path ends it; a host never holds ":" outside an IPv6 literal's brackets.
constexpr std::string_view kUserInfo = "([^/?#@]*@)?";
constexpr std::string_view kPort = "(:[0-9]+)?";

}  // namespace

std::vector<std::string> main_frame_url_patterns(const PolicyHosts& hosts) {
    std::vector<std::string> patterns;

    // Local origin test: exactly "about:blank", and the local origin with any
    // user information, port, path, query or fragment. A URL of our scheme has
    // no path when nothing follows the authority.
    patterns.emplace_back("^about:blank$");
    const std::string_view local = platform::kContentOrigin;
    const auto split = local.find("://");
    const std::string scheme = escape(local.substr(0, split)) + "://";
    const std::string local_host = escape(local.substr(split + 3));
    patterns.push_back("^" + scheme + std::string(kUserInfo) + local_host + std::string(kPort) + "[/?#]");
    patterns.push_back("^" + scheme + std::string(kUserInfo) + local_host + std::string(kPort) + "$");

    // Allowed host test, for http and https (the only schemes whose documents
    // the engine loads over the network): the host itself or any sub-domain.
    // Whether a bare "." in front counts as a sub-domain is asked of the rule.
    for (const std::string* allowed : {&hosts.app_host, &hosts.root_host}) {
        if (allowed->empty()) continue;
        const PolicyHosts alone{.app_host = *allowed, .root_host = ""};
        const bool bare_dot = judge_navigation("https://." + *allowed + "/", alone).verdict == Verdict::Allow;
        const std::string sub_domains = bare_dot ? "([^/?#@:]*\\.)?" : "([^/?#@:]+\\.)?";
        patterns.push_back("^https?://" + std::string(kUserInfo) + sub_domains + escape(*allowed) +
                           std::string(kPort) + "/");
    }
    return patterns;
}

}  // namespace velquinor::window
