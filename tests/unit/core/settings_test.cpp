/*
 * Checks the settings record in two ways: values derived from an app host and a root host through
 * make_settings, and the fixed values that built_settings carries. The derived cases rebuild each
 * policy directive and address from the host pair, so a host in the wrong place shows up as a text
 * difference. The key test decodes the update key in two layers, first the whole text and then its
 * second line, and compares the id found in both.
 */
#include "core/settings.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace velquinor::core {
namespace {

// Keeps empty pieces, the last included: "a\nb\n" split at "\n" gives "a", "b" and "". The
// separator must not be empty, or the search would match at the same place forever.
std::vector<std::string> split(const std::string& text, const std::string& sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t pos; (pos = text.find(sep, start)) != std::string::npos; start = pos + sep.size())
        parts.push_back(text.substr(start, pos - start));
    parts.push_back(text.substr(start));
    return parts;
}

// The byte is unsigned so that the shift yields an index from 0 to 15: 0xAF gives 10 and 15, hence
// "AF".
std::string fmt_hex(unsigned char c) {
    static const char* digits = "0123456789ABCDEF";
    return {digits[c >> 4], digits[c & 15]};
}

struct HostPair {
    const char* app;
    const char* root;
};

class DerivedValues : public testing::TestWithParam<HostPair> {};

TEST_P(DerivedValues, FollowTheTwoHosts) {
    const std::string app = GetParam().app, root = GetParam().root;
    const Settings s = make_settings(app, root, "key");

    const auto directives = split(s.content_security_policy, "; ");
    const std::vector<std::string> expected{
        "default-src 'self' ipc: asset: https://" + app + " https://" + root,
        "connect-src 'self' ipc: asset: https://" + app + " https://" + root + " wss://" + app + " wss://" +
            root,
        "img-src 'self' data: blob: asset: https://" + app + " https://" + root,
        "media-src 'self' blob: asset: https://" + app + " https://" + root,
        "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://" + app,
        "style-src 'self' 'unsafe-inline'",
        "font-src 'self' data: asset:"};
    // The app host occurs six times in the policy and the root host five times, so the text around
    // them is 503 - 102 - 65 = 336 bytes. Hosts "a.b" and "b" give 336 + 18 + 5 = 359.
    EXPECT_EQ(directives, expected);
    // The shipped lengths (503 and 118) hold for hosts of 17 and 13 characters.
    EXPECT_EQ(s.content_security_policy.size(), 503 - 6 * 17 - 5 * 13 + 6 * app.size() + 5 * root.size());

    EXPECT_EQ(s.updater.endpoint, "https://" + app +
                                      "/api/app/velquinor-update?current_version={{current_version}}"
                                      "&target={{target}}&arch={{arch}}");
    // The app host occurs once among 101 other bytes, so an 18-byte host gives 119.
    EXPECT_EQ(s.updater.endpoint.size(), 118 - 17 + app.size());
    EXPECT_EQ(s.settings_page_address(), "https://" + app + "/settings/security");
}

INSTANTIATE_TEST_SUITE_P(Hosts, DerivedValues,
                         testing::Values(HostPair{"app.velquinor.test", "velquinor.test"},
                                         HostPair{"oyun.ornek.com.tr", "ornek.com.tr"},
                                         HostPair{"a.b", "b"}));

TEST(Settings, IdentityAndPackage) {
    const Settings& s = built_settings();
    EXPECT_EQ(s.identity.product_name, "Velquinor");
    EXPECT_EQ(s.identity.version, "0.1.0");
    EXPECT_EQ(s.identity.application_identifier, "com.tarnwick.velquinor");
    EXPECT_EQ(s.package.description, "Velquinor: web oyunlarımızı native hızında oynatan kabuk");
    // The size counts bytes: 56 characters, five of them the two-byte "ı".
    EXPECT_EQ(s.package.description.size(), 61u);
    EXPECT_EQ(s.package.library_name, "velquinor");
    EXPECT_TRUE(s.package.authors.empty());
    // The hosts the operator configured the build with reach the record.
    EXPECT_EQ(s.portal_app_host, VELQUINOR_CONFIGURED_APP_HOST);
    EXPECT_EQ(s.portal_root_host, VELQUINOR_CONFIGURED_ROOT_HOST);
}

TEST(Settings, UpdateKeyIsAMinisignPublicKey) {
    const std::string& b64 = built_settings().updater.pubkey;
    ASSERT_EQ(b64.size(), 152u);
    // Base64 turns four characters into three bytes, so 152 characters need room for 114.
    std::string decoded(114, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                        reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    ASSERT_GT(n, 0);
    // EVP_DecodeBlock counts padding as zero bytes, so one byte is taken off for each "=". The
    // assertion before this stops a result of -1 from becoming a huge size.
    decoded.resize(static_cast<std::size_t>(n) - (b64.ends_with("==") ? 2 : b64.ends_with("=") ? 1 : 0));
    const auto lines = split(decoded, "\n");
    ASSERT_EQ(lines.size(), 3u) << "comment, key, and a final line feed";
    EXPECT_TRUE(lines[0].starts_with("untrusted comment: ")) << lines[0];
    EXPECT_EQ(lines[1].size(), 56u);
    EXPECT_TRUE(lines[1].starts_with("RW")) << "Ed25519 algorithm tag";
    EXPECT_TRUE(lines[2].empty());
    // The comment ends in the key id that the key line carries.
    std::string raw(42, '\0');
    ASSERT_EQ(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                              reinterpret_cast<const unsigned char*>(lines[1].data()), 56),
              42);
    std::string id;
    // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The id is stored
    // lowest byte first, so going from byte 9 down to 2 gives the order the comment prints.
    for (int i = 9; i >= 2; --i) id += fmt_hex(static_cast<unsigned char>(raw[static_cast<std::size_t>(i)]));
    EXPECT_TRUE(lines[0].ends_with(id)) << lines[0] << " vs " << id;
}

}  // namespace
}  // namespace velquinor::core
