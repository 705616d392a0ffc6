// The policy as each HTML response receives it: nonces filled in per
// placeholder, script-src and style-src extended, everything else unchanged.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/settings.hpp"
#include "window/content.hpp"

namespace velquinor::window {
namespace {

// Exercises apply_policy by itself, without a handler or packaged files. It takes a policy, a
// document with placeholders and a list of script hashes, and returns the header text and the
// document to send. A nonce works only if both carry the same number, so the tests compare the two
// halves of one result. The table and the settings test use a counting nonce source to make the
// texts predictable; the last test uses the default source and checks that its numbers do not
// repeat.
const std::string kStyle(kStyleNoncePlaceholder);
const std::string kScript(kScriptNoncePlaceholder);

// Nonces 1, 2, 3... so that expected texts can be written out.
NonceSource counting() {
    // The counter lives in the returned lambda, so each source starts over and its first nonce is
    // 1, whatever ran before. The lambda is mutable because a call changes that captured counter.
    return [n = std::uint64_t{0}]() mutable { return Result<std::uint64_t>(++n); };
}

// The hashes are views, which is sound here because the table fills them from string literals that
// last for the whole run.
struct PolicyCase {
    std::string name;
    std::string policy;
    std::string document;
    std::vector<std::string_view> hashes;
    std::string header;
    std::string served;
};

class ApplyPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(ApplyPolicy, ExtendsScriptAndStyleSources) {
    const PolicyCase& c = GetParam();
    auto result = apply_policy(c.policy, c.document, c.hashes, counting());
    // The result has to hold a value before its two halves are read below.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->policy, c.header);
    EXPECT_EQ(result->document, c.served);
}

// New sources go at the end of a directive, nonces before hashes, and 'self' is put in ahead of
// them where it was missing. A directive that does not exist is created at the end of the policy,
// but only when there is something to add to it, so the first case comes back unchanged. 'none'
// stays in the text; browsers ignore it once another source stands beside it. The tidying case
// shows that runs of spaces shrink to one and empty directives are dropped, even when nothing is
// added.
INSTANTIATE_TEST_SUITE_P(
    Documents, ApplyPolicy,
    ::testing::Values(
        PolicyCase{"NothingToAdd",
                   "default-src 'self'; style-src 'self' 'unsafe-inline'",
                   "<p>hi</p>",
                   {},
                   "default-src 'self'; style-src 'self' 'unsafe-inline'",
                   "<p>hi</p>"},
        PolicyCase{
            "BootPageShape",
            "default-src 'self'; script-src 'self' 'unsafe-inline' https://app.example; style-src 'self' "
            "'unsafe-inline'; font-src 'self'",
            "<style nonce=\"" + kStyle + "\">b{}</style><script>go()</script>",
            {"'sha256-AAAA'"},
            "default-src 'self'; script-src 'self' 'unsafe-inline' https://app.example 'sha256-AAAA'; "
            "style-src 'self' 'unsafe-inline' 'nonce-1'; font-src 'self'",
            "<style nonce=\"1\">b{}</style><script>go()</script>"},
        PolicyCase{"EveryPlaceholderItsOwnNonce",
                   "style-src 'self'",
                   "<style nonce=\"" + kStyle + "\"></style><style nonce=\"" + kStyle + "\"></style>",
                   {},
                   "style-src 'self' 'nonce-1' 'nonce-2'",
                   "<style nonce=\"1\"></style><style nonce=\"2\"></style>"},
        PolicyCase{
            "ScriptNoncesBeforeHashes",
            "script-src 'self'",
            "<script nonce=\"" + kScript + "\" src=\"https://cdn.example/a.js\"></script><script>x</script>",
            {"'sha256-H1'", "'sha256-H2'"},
            "script-src 'self' 'nonce-1' 'sha256-H1' 'sha256-H2'",
            "<script nonce=\"1\" src=\"https://cdn.example/a.js\"></script><script>x</script>"},
        PolicyCase{"SelfAddedWhereMissing",
                   "script-src https://app.example; style-src 'none'",
                   "<style nonce=\"" + kStyle + "\"></style>",
                   {"'sha256-H'"},
                   "script-src https://app.example 'self' 'sha256-H'; style-src 'none' 'self' 'nonce-1'",
                   "<style nonce=\"1\"></style>"},
        PolicyCase{"DirectivesCreatedWhereMissing",
                   "default-src 'self'",
                   "<style nonce=\"" + kStyle + "\"></style>",
                   {"'sha256-H'"},
                   "default-src 'self'; script-src 'self' 'sha256-H'; style-src 'self' 'nonce-1'",
                   "<style nonce=\"1\"></style>"},
        PolicyCase{"SpacingAndEmptyDirectivesTidied",
                   "  default-src   'self' ;; img-src data: ; ",
                   "<p></p>",
                   {},
                   "default-src 'self'; img-src data:",
                   "<p></p>"},
        PolicyCase{"EmptyPolicyStillCarriesTheNonce",
                   "",
                   "<style nonce=\"" + kStyle + "\"></style>",
                   {},
                   "style-src 'self' 'nonce-1'",
                   "<style nonce=\"1\"></style>"}),
    [](const auto& info) { return info.param.name; });

TEST(ApplyPolicy, SettingsPolicyKeepsItsOtherDirectivesAndOrder) {
    const std::string& policy = core::built_settings().content_security_policy;
    const std::string hash = "'sha256-ilk67Rd78vigH3aimEpIAUKf99fi2qrMt9C4Qc/l0nE='";
    // The list holds a view of the named string above, which has to stay alive until apply_policy
    // has returned.
    const std::vector<std::string_view> hashes{hash};
    auto result = apply_policy(policy, "<style nonce=\"" + kStyle + "\"></style>", hashes, counting());
    ASSERT_TRUE(result.has_value());

    // Directive by directive: only script-src and style-src gain sources, at their ends.
    auto split = [](const std::string& text) {
        std::vector<std::string> parts;
        std::size_t start = 0, end;
        while ((end = text.find("; ", start)) != std::string::npos) {
            parts.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        parts.push_back(text.substr(start));
        return parts;
    };
    auto before = split(policy), after = split(result->policy);
    // A directive added to or removed from the built settings fails here until the number is
    // changed.
    ASSERT_EQ(before.size(), 7u);
    // Equal counts make the shared index below valid. They also show that script-src and style-src
    // were both present, since a missing one would have been created and made the result longer.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        // The space after the name keeps longer names such as script-src-elem from matching.
        if (before[i].starts_with("script-src "))
            EXPECT_EQ(after[i], before[i] + " " + hash);
        else if (before[i].starts_with("style-src "))
            EXPECT_EQ(after[i], before[i] + " 'nonce-1'");
        else
            EXPECT_EQ(after[i], before[i]);
    }
}

TEST(ApplyPolicy, RealNoncesAreFreshPerOccurrenceAndPerLoad) {
    const std::string doc =
        "<style nonce=\"" + kStyle + "\"></style><style nonce=\"" + kStyle + "\"></style>";
    std::set<std::string> seen;
    // The iterator below keeps a pointer to this expression, so it has to be a named object and
    // not a temporary.
    const std::regex nonce_source("'nonce-([0-9]+)'");
    for (int load = 0; load < 3; ++load) {
        // Without a fourth argument apply_policy uses its default nonce source, which is what this
        // test is about.
        auto result = apply_policy("style-src 'self'", doc, {});
        ASSERT_TRUE(result.has_value());
        std::vector<std::string> in_header;
        for (std::sregex_iterator it(result->policy.begin(), result->policy.end(), nonce_source), end;
             it != end; ++it)
            in_header.push_back((*it)[1]);
        // Both entries must exist before they are indexed below.
        ASSERT_EQ(in_header.size(), 2u);
        // The first nonce in the header belongs to the first placeholder in the document, and the
        // second to the second.
        EXPECT_EQ(result->document, "<style nonce=\"" + in_header[0] + "\"></style><style nonce=\"" +
                                        in_header[1] + "\"></style>");
        seen.insert(in_header.begin(), in_header.end());
    }
    // Three loads with two nonces each. The set drops duplicates, so a number used twice, within a
    // load or between loads, would leave fewer than six.
    EXPECT_EQ(seen.size(), 6u);
}

}  // namespace
}  // namespace velquinor::window
