// PNG and ICO images through GdkPixbuf's loaders: the pixels that come out,
// the formats refused, and images that declare more pixels than allowed,
// refused before the loader allocates them.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pages/menu_resources.hpp"
#include "pages/resources.hpp"
#include "platform/gtk/image_decode.hpp"
#include "platform/gtk/menu_widgets.hpp"

namespace velquinor::platform::gtk {
namespace {

// Reads a test image byte for byte. A file that cannot be opened is recorded as a failure and
// yields an empty vector.
std::vector<std::uint8_t> file(const std::string& name) {
    std::ifstream in(std::string(VELQUINOR_TESTDATA_DIR) + "/images/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

// Applies the limits that hold for page resources, so the refusals below are those a page's image
// would meet.
Result<Image> decode(const std::vector<std::uint8_t>& bytes) {
    return decode_image(bytes, resource_limits::kMaxImageSide, resource_limits::kMaxImagePixels);
}

TEST(ImageDecode, PngAndIcoGiveStraightRgba) {
    struct Case {
        std::string file;
        std::uint32_t width, height;
        std::vector<std::uint8_t> rgba;
    };
    // Pixels run row by row, four bytes each: dot.png has 3 x 2 x 4 = 24. Its half-transparent
    // white stays 255, 255, 255, 128; with premultiplied colours it would read 128 four times.
    const std::vector<Case> cases = {
        {"dot.png", 3, 2, {255, 0,   0,   255, 0, 255, 0, 255, 0, 0, 255, 255,  //
                           255, 255, 255, 128, 0, 0,   0, 255, 0, 0, 0,   0}},
        {"rgb.png", 2, 1, {10, 20, 30, 255, 40, 50, 60, 255}},
        {"dot.ico", 2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        const auto image = decode(file(c.file));
        ASSERT_TRUE(image) << c.file << ": " << image.error().text;
        EXPECT_EQ(image->width, c.width) << c.file;
        EXPECT_EQ(image->height, c.height) << c.file;
        EXPECT_EQ(image->rgba, c.rgba) << c.file;
    }
}

TEST(ImageDecode, OtherFormatsBrokenDataAndOversizedImagesAreRefused) {
    auto truncated = file("dot.png");
    // The signature (8 bytes) and the header chunk (25) end at byte 33, so the cut at 40 leaves a
    // whole header and no complete chunk after it.
    truncated.resize(40);
    auto corrupt = file("dot.png");
    // Byte 20 is the top byte of the height, which turns from 2 into 0xff000002. The expected
    // error is still the decoding one, not the size limit.
    corrupt[20] ^= 0xff;  // inside the header chunk: its checksum no longer fits
    const std::vector<std::uint8_t> svg = {'<', 's', 'v', 'g', '>'};
    struct Case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string error_start;
    };
    // Only the start of each message is fixed, leaving room for details after it. The "bomb" row
    // declares 900 million pixels, about 3.6 GB as RGBA.
    const std::vector<Case> cases = {
        {"gif", file("dot.gif"), "not a PNG or ICO image"},
        {"svg", svg, "not a PNG or ICO image"},
        {"empty", {}, "not a PNG or ICO image"},
        {"truncated", truncated, "cannot decode the png image"},
        {"corrupt", corrupt, "cannot decode the png image"},
        {"bomb", file("bomb.png"), "image too large: 30000x30000 pixels"},
        {"wide", file("wide.png"), "image too large: 8000x8000 pixels"},
    };
    for (const Case& c : cases) {
        const auto image = decode(c.bytes);
        ASSERT_FALSE(image) << c.name;
        EXPECT_TRUE(image.error().text.starts_with(c.error_start)) << c.name << ": " << image.error().text;
    }
    // The limits are the caller's: a tighter one refuses a small image.
    const auto small = decode_image(file("dot.png"), 2, 100);
    ASSERT_FALSE(small);
    // The width of 3 breaks the side limit of 2, while 6 pixels are well below 100: one exceeded
    // limit is enough, and the message states both.
    EXPECT_EQ(small.error().text, "image too large: 3x2 pixels (at most 2 on a side and 100 in all)");
}

TEST(MenuAccelerators, EveryKeyPagesMayNameHasAGtkAccelerator) {
    struct Case {
        std::string written;
        std::string gtk;
    };
    const std::vector<Case> cases = {
        {"Ctrl+Shift+Q", "<Control><Shift>q"},
        {"Alt+F4", "<Alt>F4"},
        {"Super+Space", "<Super>space"},
        {"Ctrl+Plus", "<Control>plus"},
        {"Ctrl+,", "<Control>comma"},
        {"PageDown", "Page_Down"},
        {"Ctrl+7", "<Control>7"},
        {"Ctrl+=", "<Control>equal"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gtk_accelerator(c.written), c.gtk) << c.written;
        // No accelerator is a valid input and gives an empty string, which has no key to parse.
        if (c.gtk.empty()) continue;
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(c.gtk.c_str(), &key, &mods);
        // GTK reports key 0 for text it cannot parse, so this checks that the expected strings in
        // the table are themselves real accelerators.
        EXPECT_NE(key, 0u) << c.gtk;
    }
    // Whatever the page's spelling, what the menu keeps has one.
    for (const char* written : {"CmdOrCtrl+o", "shift+alt+ctrl+f12", "Ctrl+Backspace", "Ctrl+Left", "Ctrl+\\",
                                "Ctrl+`", "Ctrl+[", "Ctrl+'", "Ctrl+Minus", "Ctrl+-", "Escape", "Ctrl+Tab"}) {
        // Goes the way of a page's menu: the spelling is normalized first, then translated. An
        // empty translation would mean that an accepted key has no GTK accelerator.
        const auto normal = normalize_accelerator(written);
        ASSERT_TRUE(normal) << written;
        EXPECT_NE(gtk_accelerator(*normal), "") << written << " as " << *normal;
    }
}

}  // namespace
}  // namespace velquinor::platform::gtk
