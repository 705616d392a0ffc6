// The compiled-in table holds exactly the core default sets, each key with the
// one grant for local pages in the main window.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "permissions/default_keys.hpp"
#include "permissions/table.hpp"

namespace velquinor::permissions {
namespace {

// The default sets in their granted order, written out here rather than read
// from the file the build compiles, so that a wrong name there shows.
// clang-format off
const std::vector<std::pair<std::string, std::vector<std::string>>> kDefaultSets = {
    {"path", {
        "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"
    }},
    {"event", {
        "emit", "emit_to", "listen", "unlisten"
    }},
    {"window", {
        "available_monitors", "current_monitor", "cursor_position", "get_all_windows", "inner_position",
        "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
        "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
        "primary_monitor", "scale_factor", "theme", "title"
    }},
    {"webview", {
        "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"
    }},
    {"app", {
        "bundle_type", "identifier", "name", "platform_version", "register_listener", "remove_listener",
        "version"
    }},
    {"image", {
        "from_bytes", "from_path", "new", "rgba", "size"
    }},
    {"resources", {
        "close"
    }},
    {"menu", {
        "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
        "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
        "set_enabled", "set_icon", "set_text", "text"
    }},
    {"tray", {
        "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"
    }},
};
// clang-format on

std::vector<std::string> expected_keys() {
    // Keys follow the order of the sets and then the order inside each set, so index 0 is
    // "plugin:path|basename" and index 87 is "plugin:tray|set_visible". Moving an entry in
    // kDefaultSets changes what the test demands even when the same keys remain.
    std::vector<std::string> keys;
    for (const auto& [facility, commands] : kDefaultSets)
        for (const std::string& command : commands) keys.push_back("plugin:" + facility + "|" + command);
    return keys;
}

// Compares position by position, so two swapped keys fail as surely as a missing one, and the
// message gives the index.
TEST(PermissionTable, HoldsTheDefaultKeysInOrder) {
    const std::vector<std::string> expected = expected_keys();
    // Checks the handwritten list itself: 8 + 4 + 26 + 4 + 7 + 5 + 1 + 22 + 11 = 88. A command
    // added there needs this number changed too.
    ASSERT_EQ(expected.size(), 88u);
    const auto generated = default_allowed_keys();
    // Has to end the test on a mismatch, because the loop below indexes both lists up to
    // expected.size().
    ASSERT_EQ(generated.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(generated[i], expected[i]) << "key " << i;
}

// Takes the facility names out of the compiled keys and tallies them, without going through
// expected_keys().
TEST(PermissionTable, CommandsPerFacility) {
    const std::map<std::string, int> expected = {
        {"app", 7},       {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},
        {"resources", 1}, {"tray", 11}, {"webview", 4}, {"window", 26},
    };
    std::map<std::string, int> counted;
    for (std::string_view key : default_allowed_keys()) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        const auto bar = key.find('|');
        // With no bar, npos - 7 would be a huge length and the whole rest of the key would be
        // counted as a facility.
        ASSERT_NE(bar, std::string_view::npos) << key;
        // The prefix is 7 characters long. In "plugin:menu|append" the bar is at 11, so substr(7,
        // 4) gives "menu". A name met for the first time starts from 0.
        ++counted[std::string(key.substr(7, bar - 7))];
    }
    // Comparing whole maps also fails on a facility that is not in the expected list.
    EXPECT_EQ(counted, expected);
}

TEST(PermissionTable, EveryKeyHasOneLocalGrantForTheMainWindow) {
    const PermissionTable table = default_table();
    EXPECT_EQ(table.allowed.size(), 88u);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.command_scopes.empty());
    EXPECT_TRUE(table.global_scopes.empty());
    for (const auto& [key, grants] : table.allowed) {
        // Ends the test here if the list is empty, since front() would then be undefined.
        ASSERT_EQ(grants.size(), 1u) << key;
        const Grant& grant = grants.front();
        EXPECT_EQ(grant.window_patterns, std::vector<std::string>{"main"}) << key;
        EXPECT_TRUE(grant.webview_patterns.empty()) << key;
        EXPECT_TRUE(std::holds_alternative<LocalContext>(grant.context)) << key;
        EXPECT_FALSE(grant.scope.has_value()) << key;
    }
}

}  // namespace
}  // namespace velquinor::permissions
