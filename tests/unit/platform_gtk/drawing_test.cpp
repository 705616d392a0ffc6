// Which machines get the CPU drawing path: a fixture /dev per case.
#include "platform/gtk/drawing.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <stdlib.h>

namespace velquinor::platform::gtk {
namespace {

namespace fs = std::filesystem;

// One machine: the files found under its /dev, the names (not the values) of the variables that
// are set, and the drawing path expected for it.
struct Case {
    const char* name;
    std::vector<std::string> device_files;  // under the fixture /dev
    std::vector<std::string_view> set_variables;
    Drawing expected;
};

class DrawingChoice : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so it needs a writable string; each case
        // gets a folder of its own.
        std::string pattern = (fs::temp_directory_path() / "velquinor-dev-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dev_ = pattern;
    }
    void TearDown() override { fs::remove_all(dev_); }
    fs::path dev_;
};

TEST_P(DrawingChoice, FollowsTheDevicesAndTheUsersSwitches) {
    const Case& c = GetParam();
    for (const std::string& file : c.device_files) {
        // For "dri/card0" this makes the dri folder; for "null" the parent is the fixture folder,
        // which already exists.
        fs::create_directories((dev_ / file).parent_path());
        // These are ordinary files, so the choice is made from the names present and not from real
        // devices.
        std::ofstream(dev_ / file).put('\n');
    }
    EXPECT_EQ(choose_drawing(dev_, c.set_variables), c.expected) << c.name;
}

// The rows with a user's switch have no device files: without the variable they would expect
// Software, so the variable alone decides. The last row shows that not every WEBKIT_ variable
// counts.
INSTANTIATE_TEST_SUITE_P(
    Machines, DrawingChoice,
    ::testing::Values(
        Case{"no dri folder", {"null", "zero"}, {}, Drawing::Software},
        Case{"empty dri folder", {"dri/.keep"}, {}, Drawing::Software},
        Case{"dri folder with other nodes only", {"dri/by-path/x"}, {}, Drawing::Software},
        Case{"render node", {"dri/renderD128"}, {}, Drawing::EngineDefault},
        Case{"card without render node", {"dri/card0"}, {}, Drawing::EngineDefault},
        Case{"NVIDIA device only", {"nvidiactl", "nvidia0"}, {}, Drawing::EngineDefault},
        Case{"user asked GTK for GL", {}, {"GDK_GL"}, Drawing::EngineDefault},
        Case{"user forced compositing", {}, {"WEBKIT_FORCE_COMPOSITING_MODE"}, Drawing::EngineDefault},
        Case{"user turned buffers off", {}, {"WEBKIT_DISABLE_DMABUF_RENDERER"}, Drawing::EngineDefault},
        Case{"user named the render device", {}, {"WEBKIT_WEB_RENDER_DEVICE_FILE"}, Drawing::EngineDefault},
        Case{"unrelated variable", {}, {"WEBKIT_DEBUG"}, Drawing::Software}),
    [](const auto& info) {
        std::string name = info.param.name;
        // GoogleTest allows only letters, digits and underscores here, so "no dri folder" becomes
        // "no_dri_folder". Names must still differ after the replacement.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

// Unlike the fixture cases, the folder itself is missing; that has to give an answer too, not an
// exception.
TEST(DrawingChoiceWithoutFolder, IsAMachineWithoutGpu) {
    EXPECT_EQ(choose_drawing("/nonexistent-velquinor-dev", {}), Drawing::Software);
}

}  // namespace
}  // namespace velquinor::platform::gtk
