#include "window/navigation_policy.hpp"

#include "url/text_tools.hpp"
#include "url/url.hpp"

namespace velquinor::window {

namespace {

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Host equals `allowed` or is a sub-domain of it at any depth. The dot is
// part of the suffix: "evilvelquinor.test" is not under "velquinor.test".
bool host_matches(std::string_view host, std::string_view allowed) {
    if (allowed.empty()) return false;
    if (host == allowed) return true;
    return host.size() > allowed.size() + 1 && host.ends_with(allowed) &&
           host[host.size() - allowed.size() - 1] == '.';
}

}  // namespace

// The URL's own origin would be "null" for a scheme of ours, so scheme "://"
// host is built here.
bool is_local_origin(const url::Url& parsed) {
    if (parsed.is_special() &&
        (parsed.port_number() || !parsed.username().empty() || !parsed.password().empty()))
        return false;
    return parsed.scheme() + "://" + parsed.host_text() == kLocalOrigin;
}

bool is_local_origin(std::string_view url) {
    const auto parsed = url::try_parse(url);
    return parsed && is_local_origin(*parsed);
}

Decision judge_navigation(std::string_view reported_url, const PolicyHosts& hosts) {
    // The tests run on the URL's normalised serialisation S.
    const std::optional<url::Url> parsed = url::try_parse(reported_url);
    Decision decision;
    decision.normalised = parsed ? parsed->href() : url::escape_controls(reported_url);
    const std::string& s = decision.normalised;

    // 1. Local origin test.
    //    1.1 Exactly "about:blank".
    if (s == "about:blank") {
        decision.verdict = Verdict::Allow;
        return decision;
    }
    //    1.2-1.4 scheme "://" host, port and the rest ignored, against the one
    //    local form we serve.
    if (parsed && is_local_origin(*parsed)) {
        decision.verdict = Verdict::Allow;
        return decision;
    }

    // 2. Allowed host test, for web URLs only: a non-web scheme carrying a
    //    portal host (javascript://host/..., file://host/share) proves nothing.
    if (parsed && parsed->has_host() && is_web_scheme(parsed->scheme())) {
        const std::string host = parsed->host_text();
        for (const std::string* allowed : {&hosts.app_host, &hosts.root_host}) {
            if (host_matches(host, *allowed)) {
                decision.verdict = Verdict::Allow;
                return decision;
            }
        }
    }

    // 3. Refusal: web URLs go to the system browser, anything else nowhere.
    decision.verdict = parsed && is_web_scheme(parsed->scheme()) ? Verdict::Browser : Verdict::Refuse;
    return decision;
}

std::string warning_line(const Decision& decision) {
    switch (decision.verdict) {
        case Verdict::Allow:
            return {};
        case Verdict::Browser:
            return std::string(kHandedToBrowserWarning) + decision.normalised;
        case Verdict::Refuse:
            return std::string(kSchemeRefusedWarning) + decision.normalised;
    }
    return {};
}

std::string_view verdict_name(Verdict verdict) {
    switch (verdict) {
        case Verdict::Allow:
            return "allow";
        case Verdict::Browser:
            return "browser";
        case Verdict::Refuse:
            return "refuse";
    }
    return "refuse";
}

}  // namespace velquinor::window
