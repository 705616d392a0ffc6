// The compiled-in table holds exactly the core default sets, each key with the
// one grant for local pages in the main window.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "permissions/default_keys.hpp"
#include "permissions/table.hpp"

namespace velquinor::permissions {
namespace {

// The keys as the data file lists them, read here on its own.
std::vector<std::string> keys_in_data_file() {
    std::ifstream in(VELQUINOR_SOURCE_DIR "/src/permissions/default_sets.txt");
    std::vector<std::string> keys;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string set, facility, command;
        fields >> set >> facility;
        while (fields >> command) keys.push_back("plugin:" + facility + "|" + command);
    }
    return keys;
}

TEST(PermissionTable, HoldsTheDataFilesKeysInOrder) {
    const std::vector<std::string> expected = keys_in_data_file();
    ASSERT_EQ(expected.size(), 88u);
    const auto generated = default_allowed_keys();
    ASSERT_EQ(generated.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(generated[i], expected[i]) << "key " << i;
}

TEST(PermissionTable, CommandsPerFacility) {
    const std::map<std::string, int> expected = {
        {"app", 7},       {"event", 4}, {"image", 5},   {"menu", 22},   {"path", 8},
        {"resources", 1}, {"tray", 11}, {"webview", 4}, {"window", 26},
    };
    std::map<std::string, int> counted;
    for (std::string_view key : default_allowed_keys()) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        const auto bar = key.find('|');
        ASSERT_NE(bar, std::string_view::npos) << key;
        ++counted[std::string(key.substr(7, bar - 7))];
    }
    EXPECT_EQ(counted, expected);
}

TEST(PermissionTable, EveryKeyHasOneLocalGrantForTheMainWindow) {
    const PermissionTable table = default_table();
    EXPECT_EQ(table.allowed.size(), 88u);
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.command_scopes.empty());
    EXPECT_TRUE(table.global_scopes.empty());
    for (const auto& [key, grants] : table.allowed) {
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
