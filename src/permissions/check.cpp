/*
 * Decides whether a page's command may run, by matching the caller's origin and labels against the
 * grants stored for the key. admit_call is the gate: it sorts out names that need no table lookup,
 * then relies on check_call, where a matching denial outranks any allowance. The grants returned
 * are pointers into the table, so they stay valid only while it lives unchanged.
 */
#include "permissions/check.hpp"

namespace velquinor::permissions {

namespace {

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view text) {
    for (const std::string& pattern : patterns)
        if (glob_matches(pattern, text)) return true;
    return false;
}

// The two kinds never cross: even a remote pattern of "*" gives a local page nothing.
bool context_matches(const Context& context, const Origin& origin) {
    if (std::holds_alternative<LocalContext>(context)) return std::holds_alternative<LocalOrigin>(origin);
    const auto* remote = std::get_if<RemoteOrigin>(&origin);
    return remote && glob_matches(std::get<RemoteContext>(context).url_pattern, remote->url);
}

// Origin must match, plus either label. A grant with both pattern lists empty therefore admits
// nobody.
bool grant_matches(const Grant& grant, const Caller& caller) {
    return context_matches(grant.context, caller.origin) &&
           (any_glob_matches(grant.webview_patterns, caller.webview_label) ||
            any_glob_matches(grant.window_patterns, caller.window_label));
}

std::vector<const Grant*> matching(const GrantMap& map, std::string_view key, const Caller& caller) {
    std::vector<const Grant*> found;
    if (auto it = map.find(key); it != map.end())
        for (const Grant& grant : it->second)
            if (grant_matches(grant, caller)) found.push_back(&grant);
    return found;
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text) {
    // Greedy match with one backtrack point (the last '*'): linear in practice,
    // never worse than pattern × text.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // For "a*c" on "abcc", 'b' and then the first 'c' fail to finish the match, so resume
            // moves from 1 to 2 to 3 and the last 'c' completes it.
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::optional<std::vector<const Grant*>> check_call(const PermissionTable& table, std::string_view key,
                                                    const Caller& caller) {
    // 1. A matching denied grant vetoes the call.
    if (!matching(table.denied, key, caller).empty()) return std::nullopt;
    // 2. A key the table does not allow is refused.
    if (!table.allowed.contains(key)) return std::nullopt;
    // 3. Keep the grants whose context and window or web-view patterns match.
    std::vector<const Grant*> grants = matching(table.allowed, key, caller);
    // 4. None left: refused.
    if (grants.empty()) return std::nullopt;
    // Never empty here, so an empty list in Admit marks the exempt command.
    return grants;
}

Admission admit_call(const PermissionTable& table, std::string_view key, const Caller& caller) {
    if (!key.starts_with(kFacilityKeyPrefix)) return Reject{not_found_text(key)};
    // Tested before the table is consulted, so even a denied grant cannot stop this key.
    if (key == kChannelDataKey) return Admit{};
    if (auto grants = check_call(table, key, caller)) return Admit{std::move(*grants)};
    return Reject{not_allowed_text(key)};
}

std::string not_allowed_text(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace velquinor::permissions
