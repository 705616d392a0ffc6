// The navigation policy as a table: reported URL -> verdict -> log line.
// The rows are the inputs a naive "does the host contain our name" check, or a
// parser that disagrees with the engine's, gets wrong.
#include "window/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using velquinor::window::judge_navigation;
using velquinor::window::kLocalOrigin;
using velquinor::window::PolicyHosts;
using velquinor::window::Verdict;
using velquinor::window::warning_line;

const PolicyHosts kHosts{"app.velquinor.test", "velquinor.test"};

const std::string kBrowser = "gezinme engellendi, sistem tarayıcısına veriliyor: ";
const std::string kRefused = "gezinme engellendi (şema dışarı verilmez): ";

struct Row {
    const char* name;
    std::string input;
    Verdict verdict;
    std::string line;  // the warning the hook logs, "" when allowed
};

// clang-format off
const Row kRows[] = {
    // The shell's own pages and the blank page.
    {"local_root", std::string(kLocalOrigin) + "/", Verdict::Allow, ""},
    {"local_path_query_fragment", std::string(kLocalOrigin) + "/a/b?c#d", Verdict::Allow, ""},
#ifdef _WIN32
    // The local name over plain HTTP is the shell's only at the default port
    // and without user information: anything else goes to the network.
    {"local_other_port", "http://velquinor.localhost:8080/", Verdict::Browser,
     kBrowser + "http://velquinor.localhost:8080/"},
    {"local_user_info", "http://player@velquinor.localhost/", Verdict::Browser,
     kBrowser + "http://player@velquinor.localhost/"},
    {"local_default_port", "http://velquinor.localhost:80/", Verdict::Allow, ""},
    {"private_scheme_is_not_local_here", "velquinor://localhost/", Verdict::Refuse,
     kRefused + "velquinor://localhost/"},
#else
    {"local_any_port", "velquinor://localhost:8080/a/b?c#d", Verdict::Allow, ""},
    {"http_dot_localhost", "http://velquinor.localhost/", Verdict::Browser,
     kBrowser + "http://velquinor.localhost/"},
#endif
    {"about_blank", "about:blank", Verdict::Allow, ""},
    {"about_blank_fragment", "about:blank#x", Verdict::Refuse, kRefused + "about:blank#x"},
    {"about_blank_empty_fragment", "about:blank#", Verdict::Refuse, kRefused + "about:blank#"},
    {"about_upper_case_path", "about:BLANK", Verdict::Refuse, kRefused + "about:BLANK"},
    {"about_srcdoc", "about:srcdoc", Verdict::Refuse, kRefused + "about:srcdoc"},
    // Local look-alikes: only the one local origin is local.
    {"local_other_host", "velquinor://evil.com/", Verdict::Refuse, kRefused + "velquinor://evil.com/"},
    {"local_userinfo_hides_host", "velquinor://localhost@evil.com/", Verdict::Refuse,
     kRefused + "velquinor://localhost@evil.com/"},
    {"local_host_prefix", "velquinor://localhost.evil.com/", Verdict::Refuse,
     kRefused + "velquinor://localhost.evil.com/"},
    {"local_host_upper_case", "velquinor://LOCALHOST/", Verdict::Refuse, kRefused + "velquinor://LOCALHOST/"},
    {"http_localhost", "http://localhost/", Verdict::Browser, kBrowser + "http://localhost/"},
    {"https_dot_localhost", "https://velquinor.localhost/", Verdict::Browser,
     kBrowser + "https://velquinor.localhost/"},
    // The portal.
    {"game_entry", "https://app.velquinor.test/play", Verdict::Allow, ""},
    {"settings_page", "https://app.velquinor.test/settings/security", Verdict::Allow, ""},
    {"upper_case_scheme_and_host", "HTTPS://APP.Velquinor.TEST/play", Verdict::Allow, ""},
    {"explicit_port", "https://app.velquinor.test:8443/", Verdict::Allow, ""},
    {"user_info", "https://player:secret@app.velquinor.test/", Verdict::Allow, ""},
    {"plain_http", "http://app.velquinor.test/", Verdict::Allow, ""},
    {"root_host", "https://velquinor.test/", Verdict::Allow, ""},
    {"deep_sub_domain", "https://a.b.c.velquinor.test/", Verdict::Allow, ""},
    {"percent_encoded_dots", "https://app%2Evelquinor%2etest/", Verdict::Allow, ""},
    {"full_width_dots", "https://app\xEF\xBC\x8Evelquinor\xEF\xBC\x8Etest/", Verdict::Allow, ""},
    // An all-ASCII "xn--" label is kept as written, Punycode or not: under the
    // portal it is a sub-domain like any other.
    {"ace_label_under_root", "https://XN--a.velquinor.test/", Verdict::Allow, ""},
    {"full_width_letters", "https://\xEF\xBD\x81\xEF\xBD\x90\xEF\xBD\x90.velquinor.test/", Verdict::Allow, ""},
    {"whitespace_around", "  https://app.velquinor.test/ \t", Verdict::Allow, ""},
    {"tab_inside_host", "https://app.velquinor\t.test/", Verdict::Allow, ""},
    {"encoded_hash_in_userinfo", "https://evil.com%23@app.velquinor.test/", Verdict::Allow, ""},
    // Other sites: refused and handed to the browser, as normalised.
    {"other_site", "https://example.com/news", Verdict::Browser, kBrowser + "https://example.com/news"},
    {"upper_case_other_site", "HTTPS://EXAMPLE.COM/", Verdict::Browser, kBrowser + "https://example.com/"},
    {"root_then_other_labels", "https://velquinor.test.evil.com/", Verdict::Browser,
     kBrowser + "https://velquinor.test.evil.com/"},
    {"app_then_other_labels", "https://app.velquinor.test.evil.com/x", Verdict::Browser,
     kBrowser + "https://app.velquinor.test.evil.com/x"},
    {"same_letters_without_dot", "https://evilvelquinor.test/", Verdict::Browser,
     kBrowser + "https://evilvelquinor.test/"},
    {"trailing_dot", "https://velquinor.test./", Verdict::Browser, kBrowser + "https://velquinor.test./"},
    {"empty_first_label", "https://.velquinor.test/", Verdict::Browser, kBrowser + "https://.velquinor.test/"},
    {"ace_label_off_portal", "https://xn--velquinor-test/", Verdict::Browser,
     kBrowser + "https://xn--velquinor-test/"},
    {"app_trailing_dot", "https://app.velquinor.test./play", Verdict::Browser,
     kBrowser + "https://app.velquinor.test./play"},
    {"portal_name_as_userinfo", "https://app.velquinor.test@evil.com/", Verdict::Browser,
     kBrowser + "https://app.velquinor.test@evil.com/"},
    {"portal_name_and_port_as_userinfo", "https://app.velquinor.test:443@evil.com/", Verdict::Browser,
     kBrowser + "https://app.velquinor.test:443@evil.com/"},
    {"encoded_slash_in_userinfo", "https://app.velquinor.test%2F@evil.com/", Verdict::Browser,
     kBrowser + "https://app.velquinor.test%2F@evil.com/"},
    {"backslash_ends_host", "https://evil.com\\@app.velquinor.test/", Verdict::Browser,
     kBrowser + "https://evil.com/@app.velquinor.test/"},
    {"backslashes_as_slashes", "https:\\\\evil.com\\app.velquinor.test", Verdict::Browser,
     kBrowser + "https://evil.com/app.velquinor.test"},
    {"full_width_ideographic_dot", "https://velquinor\xE3\x80\x82test.evil.com/", Verdict::Browser,
     kBrowser + "https://velquinor.test.evil.com/"},
    {"encoded_ideographic_dot", "https://velquinor.test%E3%80%82evil.com/", Verdict::Browser,
     kBrowser + "https://velquinor.test.evil.com/"},
    {"homograph_root", "https://velquin\xD0\xBEr.test/", Verdict::Browser, kBrowser + "https://xn--velquinr-tbh.test/"},
    {"ipv4_dotted", "http://203.0.113.7/", Verdict::Browser, kBrowser + "http://203.0.113.7/"},
    {"ipv4_single_number", "http://2130706433/", Verdict::Browser, kBrowser + "http://127.0.0.1/"},
    {"ipv4_octal", "http://017700000001/", Verdict::Browser, kBrowser + "http://127.0.0.1/"},
    {"ipv4_hex_parts", "http://0x7f.0.0.1/", Verdict::Browser, kBrowser + "http://127.0.0.1/"},
    {"ipv6_mapped", "https://[::ffff:127.0.0.1]/", Verdict::Browser, kBrowser + "https://[::ffff:7f00:1]/"},
    {"control_char_in_scheme", "ht\ttps://evil.com/", Verdict::Browser, kBrowser + "https://evil.com/"},
    // A portal host under another scheme is not the portal.
    {"javascript_with_portal_host", "javascript://app.velquinor.test/%0aalert(1)", Verdict::Refuse,
     kRefused + "javascript://app.velquinor.test/%0aalert(1)"},
    {"data_with_portal_host", "data://app.velquinor.test/,x", Verdict::Refuse,
     kRefused + "data://app.velquinor.test/,x"},
    {"file_share_on_portal_host", "file://app.velquinor.test/share", Verdict::Refuse,
     kRefused + "file://app.velquinor.test/share"},
    {"websocket_on_portal", "wss://app.velquinor.test/", Verdict::Refuse, kRefused + "wss://app.velquinor.test/"},
    {"ftp_on_portal", "ftp://app.velquinor.test/", Verdict::Refuse, kRefused + "ftp://app.velquinor.test/"},
    {"our_scheme_on_portal", "velquinor://app.velquinor.test/", Verdict::Refuse,
     kRefused + "velquinor://app.velquinor.test/"},
    {"blob_wrapping_portal", "blob:https://app.velquinor.test/1f2e", Verdict::Refuse,
     kRefused + "blob:https://app.velquinor.test/1f2e"},
    {"filesystem_wrapping_portal", "filesystem:https://app.velquinor.test/temporary/x", Verdict::Refuse,
     kRefused + "filesystem:https://app.velquinor.test/temporary/x"},
    {"view_source_wrapping_portal", "view-source:https://app.velquinor.test/", Verdict::Refuse,
     kRefused + "view-source:https://app.velquinor.test/"},
    // Other schemes.
    {"mailto", "mailto:destek@velquinor.test", Verdict::Refuse, kRefused + "mailto:destek@velquinor.test"},
    {"tel", "tel:+905551112233", Verdict::Refuse, kRefused + "tel:+905551112233"},
    {"data", "data:text/html,<script>x</script>", Verdict::Refuse, kRefused + "data:text/html,<script>x</script>"},
    {"file_without_host", "file:///etc/passwd", Verdict::Refuse, kRefused + "file:///etc/passwd"},
    {"newline_in_scheme", "java\nscript:alert(1)", Verdict::Refuse, kRefused + "javascript:alert(1)"},
    // Text that does not parse: refused, shown as reported with controls escaped.
    {"no_host", "https://", Verdict::Refuse, kRefused + "https://"},
    {"not_a_url", "oyun", Verdict::Refuse, kRefused + "oyun"},
    {"open_bracket", "http://[::1/", Verdict::Refuse, kRefused + "http://[::1/"},
    {"port_too_large", "https://app.velquinor.test:65536/", Verdict::Refuse,
     kRefused + "https://app.velquinor.test:65536/"},
    {"encoded_at_in_host", "https://app.velquinor.test%40evil.com/", Verdict::Refuse,
     kRefused + "https://app.velquinor.test%40evil.com/"},
    {"nul_in_host", std::string("https://evil.com\0.app.velquinor.test/", 37), Verdict::Refuse,
     kRefused + "https://evil.com%00.app.velquinor.test/"},
    {"newline_in_unparsable_text", "http://[x]\nforged line", Verdict::Refuse,
     kRefused + "http://[x]%0Aforged line"},
};
// clang-format on

TEST(NavigationPolicy, JudgesAndLogsEachRow) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const auto decision = judge_navigation(row.input, kHosts);
        EXPECT_EQ(decision.verdict, row.verdict);
        EXPECT_EQ(warning_line(decision), row.line);
    }
}

// What is handed to the browser is the normalised URL, never the raw report.
TEST(NavigationPolicyHandOff, GivesTheNormalisedUrl) {
    const auto decision = judge_navigation(" HTTPS://Example.COM:443/a/./b/../c?q#f ", kHosts);
    EXPECT_EQ(decision.verdict, Verdict::Browser);
    EXPECT_EQ(decision.normalised, "https://example.com/a/c?q#f");
}

// The application host is checked first, but a root host alone admits it too;
// empty hosts admit nothing (a build without a portal keeps everything out).
TEST(NavigationPolicyHosts, EachHostStandsAlone) {
    EXPECT_EQ(judge_navigation("https://app.velquinor.test/", {"", "velquinor.test"}).verdict,
              Verdict::Allow);
    EXPECT_EQ(judge_navigation("https://velquinor.test/", {"app.velquinor.test", ""}).verdict,
              Verdict::Browser);
    EXPECT_EQ(judge_navigation("https://app.velquinor.test/", {"", ""}).verdict, Verdict::Browser);
    EXPECT_EQ(judge_navigation("https://x.app.velquinor.test/", {"app.velquinor.test", "other.test"}).verdict,
              Verdict::Allow);
}

}  // namespace
