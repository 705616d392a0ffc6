/*
 * Checks who may call which command key, and the exact refusal text a page gets. Most tests pass a
 * key and a caller through answer(), which turns the admission into text, or ask check_call() for
 * the matching grants. They share one constant default table; the test that adds grants works on a
 * table of its own. The last test covers the glob matching of whole texts by itself.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "permissions/check.hpp"
#include "permissions/default_keys.hpp"

namespace velquinor::permissions {
namespace {

using namespace std::string_literals;

// Built on first use and then shared by the tests. It is constant so that no test can change the
// grants another one sees.
const PermissionTable& table() {
    static const PermissionTable t = default_table();
    return t;
}

// This caller and portal_main() have the same labels and differ only in origin, so a different
// answer for the same key comes from the origin.
Caller local_main() { return {"main", "main", LocalOrigin{}}; }
Caller portal_main() { return {"main", "main", RemoteOrigin{"https://app.velquinor.test/play"}}; }

// The answer as the page would see it: "" for an admitted call.
std::string answer(std::string_view key, const Caller& caller) {
    // Held in a named variable because get_if() returns a pointer into it. Anything other than a
    // Reject counts as admitted and gives the empty text.
    const Admission admission = admit_call(table(), key, caller);
    if (const auto* reject = std::get_if<Reject>(&admission)) return reject->text;
    return "";
}

// Asks both ways in: admit_call() through answer(), and check_call() for the grants behind it.
TEST(PermissionCheck, LocalPagesInTheMainWindowMayCallEveryDefaultKey) {
    for (std::string_view key : default_allowed_keys()) {
        EXPECT_EQ(answer(key, local_main()), "") << key;
        const auto grants = check_call(table(), key, local_main());
        // ASSERT, since the next line dereferences the optional. One grant is expected per key, so
        // a key granted twice in the defaults would fail here.
        ASSERT_TRUE(grants.has_value()) << key;
        EXPECT_EQ(grants->size(), 1u) << key;
    }
}

TEST(PermissionCheck, RemotePagesAreRefusedEveryDefaultKey) {
    for (std::string_view key : default_allowed_keys())
        EXPECT_EQ(answer(key, portal_main()), "Command " + std::string(key) + " not allowed by ACL");
}

// The window label decides alone: "main" passes with the web view "other", while "main2" is
// refused even with the web view "main".
TEST(PermissionCheck, WindowLabelIsMatchedWholeAndCaseSensitively) {
    struct Case {
        std::string window;
        std::string webview;
        bool allowed;
    };
    // The refused labels are near misses, with a character added in front or behind, one missing,
    // another case, a trailing blank or nothing at all.
    const std::vector<Case> cases = {
        {"main", "main", true}, {"main", "other", true}, {"main2", "main", false}, {"Main", "main", false},
        {"amain", "", false},   {"", "main", false},     {"mai", "mai", false},    {"main ", "", false},
    };
    for (const Case& c : cases) {
        const Caller caller{c.window, c.webview, LocalOrigin{}};
        EXPECT_EQ(check_call(table(), "plugin:window|is_fullscreen", caller).has_value(), c.allowed)
            << "window '" << c.window << "', web view '" << c.webview << "'";
    }
}

// The form of the key selects the refusal. One that starts with exactly "plugin:" is "not allowed
// by ACL", even with nothing after it; other keys here are "not found", including
// "PLUGIN:window|title", where the case differs, and one with a leading blank.
TEST(PermissionCheck, AnswersForKeysOutsideTheTable) {
    struct Case {
        std::string key;
        std::string expected;
    };
    const std::string acl = " not allowed by ACL";
    // The keys with a NUL use the s suffix, which keeps the literal's full length; as plain
    // literals they would end at the NUL and test another key. The expected text repeats the key
    // unchanged, NUL included.
    const std::vector<Case> cases = {
        // Window, web-view and app commands the default sets leave out.
        {"plugin:window|set_fullscreen", "Command plugin:window|set_fullscreen" + acl},
        {"plugin:window|show", "Command plugin:window|show" + acl},
        {"plugin:window|close", "Command plugin:window|close" + acl},
        {"plugin:window|toggle_maximize", "Command plugin:window|toggle_maximize" + acl},
        {"plugin:window|start_dragging", "Command plugin:window|start_dragging" + acl},
        {"plugin:window|set_title", "Command plugin:window|set_title" + acl},
        {"plugin:webview|create_webview", "Command plugin:webview|create_webview" + acl},
        {"plugin:webview|set_webview_zoom", "Command plugin:webview|set_webview_zoom" + acl},
        {"plugin:app|app_hide", "Command plugin:app|app_hide" + acl},
        {"plugin:app|default_window_icon", "Command plugin:app|default_window_icon" + acl},
        {"plugin:app|set_app_theme", "Command plugin:app|set_app_theme" + acl},
        // Every add-on facility: no command at all.
        {"plugin:updater|check", "Command plugin:updater|check" + acl},
        {"plugin:store|get", "Command plugin:store|get" + acl},
        {"plugin:log|log", "Command plugin:log|log" + acl},
        {"plugin:notification|notify", "Command plugin:notification|notify" + acl},
        {"plugin:notification|request_permission", "Command plugin:notification|request_permission" + acl},
        {"plugin:os|platform", "Command plugin:os|platform" + acl},
        {"plugin:opener|open_url", "Command plugin:opener|open_url" + acl},
        // An unknown facility is refused, not "not found".
        {"plugin:nosuch|thing", "Command plugin:nosuch|thing" + acl},
        {"plugin:", "Command plugin:" + acl},
        // Keys are exact byte strings: no case folding, trimming or decoding.
        {"plugin:Window|title", "Command plugin:Window|title" + acl},
        {"plugin:window|Title", "Command plugin:window|Title" + acl},
        {"plugin:window|title ", "Command plugin:window|title " + acl},
        {"plugin:window%7Ctitle", "Command plugin:window%7Ctitle" + acl},
        {"plugin:window|title\0"s, "Command plugin:window|title\0"s + acl},
        {"plugin:window|ti\0tle"s, "Command plugin:window|ti\0tle"s + acl},
        // Names without the facility prefix skip the check.
        {"is_fullscreen", "Command is_fullscreen not found"},
        {"PLUGIN:window|title", "Command PLUGIN:window|title not found"},
        {" plugin:window|title", "Command  plugin:window|title not found"},
        {"", "Command  not found"},
    };
    // Both callers must get the same text, so neither refusal depends on the page's origin.
    for (const Case& c : cases) {
        EXPECT_EQ(answer(c.key, local_main()), c.expected) << c.key;
        EXPECT_EQ(answer(c.key, portal_main()), c.expected) << c.key;
    }
}

// Admitted for a remote page, and also for a window label that the other tests see refused.
TEST(PermissionCheck, ChannelDataCommandIsExempt) {
    EXPECT_EQ(answer(kChannelDataKey, portal_main()), "");
    EXPECT_EQ(answer(kChannelDataKey, Caller{"other", "other", RemoteOrigin{"https://evil.test/"}}), "");
}

TEST(PermissionCheck, DeniedGrantVetoesAndRemoteGrantsMatchTheirUrlPattern) {
    // A table of its own, because grants are added below and the shared one is constant.
    PermissionTable t = default_table();
    const Grant remote{{"main"}, {}, RemoteContext{"https://app.velquinor.test/*"}, std::nullopt};
    // Added beside the default grant for local pages, so the key now has two grants that suit
    // different origins.
    t.allowed["plugin:window|title"].push_back(remote);

    EXPECT_TRUE(check_call(t, "plugin:window|title", portal_main()).has_value());
    EXPECT_FALSE(
        check_call(t, "plugin:window|title", Caller{"main", "main", RemoteOrigin{"https://evil.test/"}}));
    const auto both = check_call(t, "plugin:window|title", local_main());
    ASSERT_TRUE(both.has_value());
    EXPECT_EQ(both->size(), 1u);  // the remote grant does not match a local page

    // The allowing grant is still there and still matches, but one matching denial outweighs it.
    // With the window pattern "*" it covers any label, yet only for local pages.
    t.denied["plugin:window|title"].push_back(Grant{{"*"}, {}, LocalContext{}, std::nullopt});
    EXPECT_FALSE(check_call(t, "plugin:window|title", local_main()).has_value());
    EXPECT_TRUE(check_call(t, "plugin:window|title", portal_main()).has_value());  // veto is local only
}

// A star stands for any run of characters, also an empty one, and a question mark for exactly one.
// The pattern must use up the whole text: "m*n" fits "mn" but not "mainx".
TEST(Glob, MatchesTheWholeText) {
    struct Case {
        std::string pattern;
        std::string text;
        bool matches;
    };
    // In "aXbYbZc" the second star has to take "YbZ", or just "Z" if the first takes "XbY". The
    // last text has no "b", so it can't match; a matcher that tried each placing of the four "a"
    // among 200 would need over 60 million attempts to find out.
    const std::vector<Case> cases = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "Main", false},
        {"main", "", false},
        {"", "", true},
        {"*", "", true},
        {"*", "anything", true},
        {"m*", "main", true},
        {"*n", "main", true},
        {"m*n", "mn", true},
        {"m*n", "mainx", false},
        {"?ain", "main", true},
        {"?", "", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*a*a*a*a*b", std::string(200, 'a'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glob_matches(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
}

}  // namespace
}  // namespace velquinor::permissions
