// The emblem: its placement from the path's own bounds, one figure in the page
// and the favicon, and the default window icon rendered from it.
#include <gtest/gtest.h>

#include <regex>

#include "core/icon.hpp"
#include "core/settings.hpp"
#include "path_bounds.hpp"
#include "window/content.hpp"
#include "window/navigation_policy.hpp"

namespace velquinor {
namespace {

// Measures SVG path data, then uses that measurement to check where the emblem sits on its canvas,
// and last samples pixels of the default window icon. The path_bounds cases carry the rest: the
// placement test takes the path out of the served favicon and relies on path_bounds to say where
// the figure lies. The page and favicon are read with regular expressions, so attribute order and
// spacing in the markup are part of what must hold.
struct BoundsCase {
    std::string data;
    tools::Bounds box;
};

TEST(PathBounds, CurvesCountByTheirExtremesNotTheirControlPoints) {
    // The second box follows from y = 30t(1-t), which is 7.5 at t = 0.5 although both controls
    // stand at 10; the quadratic gives 20t(1-t), so 5. In the last case T mirrors the control
    // (2,4) about (4,0) to (6,-4), which puts the lower extreme at -2.
    const BoundsCase cases[] = {
        {"M1 2L5 7", {1, 2, 5, 7}},
        {"M0 0C0 10 10 10 10 0Z", {0, 0, 10, 7.5}},  // peak of the curve, below its controls
        {"M0 0Q5 10 10 0", {0, 0, 10, 5}},
        {"m10 10 h5 v-20 l-15 0z", {0, -10, 15, 10}},  // relative, implicit lineto
        {"M0 0 4 4 M-2 1 L-1 1", {-2, 0, 4, 4}},       // second sub-path
        {"M0,0 c1,-5 2,-5 3,0 s2,5 3,0", {0, -3.75, 6, 3.75}},
        {"M0 0Q2 4 4 0T8 0", {0, -2, 8, 2}},
    };
    for (const auto& c : cases) {
        auto b = tools::path_bounds(c.data);
        // Stops before b is dereferenced, and prints the parser's own error text.
        ASSERT_TRUE(b.has_value()) << c.data << ": " << b.error().text;
        EXPECT_NEAR(b->min_x, c.box.min_x, 1e-9) << c.data;
        EXPECT_NEAR(b->min_y, c.box.min_y, 1e-9) << c.data;
        EXPECT_NEAR(b->max_x, c.box.max_x, 1e-9) << c.data;
        EXPECT_NEAR(b->max_y, c.box.max_y, 1e-9) << c.data;
    }
}

TEST(PathBounds, RefusesWhatItCannotMeasure) {
    // In order: no data, a line before the first move, an arc, a line with one coordinate, and an
    // unknown command letter.
    for (std::string_view bad : {"", "L1 1", "M0 0 A5 5 0 0 1 10 0", "M0 0 L1", "M0 0 X"})
        EXPECT_FALSE(tools::path_bounds(bad).has_value()) << bad;
}

// The <path> element of a document.
std::string path_element(const std::string& doc) {
    std::smatch m;
    // Finds the first path element only, and [^>]* ends it at the first closing bracket, so an
    // attribute value holding one would break the match. No match gives an empty string.
    if (!std::regex_search(doc, m, std::regex("<path [^>]*/>"))) return {};
    return m[0];
}

TEST(Emblem, PageAndFaviconDrawOneFigureCentredOnTheCanvas) {
    if (!VELQUINOR_PRODUCT_CONTENT) GTEST_SKIP() << "this build packages another content folder";
    auto handler = window::make_content_handler(core::built_settings().content_security_policy);
    std::string page = handler({std::string(window::kLocalOrigin) + "/"}).body;
    std::string favicon = handler({std::string(window::kLocalOrigin) + "/favicon.svg"}).body;
    std::string element = path_element(favicon);
    ASSERT_FALSE(element.empty());
    EXPECT_EQ(path_element(page), element);
    EXPECT_NE(
        page.find("<svg viewBox=\"0 0 64 64\" role=\"img\" aria-label=\"Velquinor\">" + element + "</svg>"),
        std::string::npos);

    // Placed: the centre of the figure's bounds at (32, 32), about 52 across.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(element, m,
                                  std::regex("transform=\"translate\\(32 32\\) scale\\(([0-9.]+)\\) "
                                             "translate\\((-?[0-9.]+) (-?[0-9.]+)\\)\" d=\"([^\"]+)\"")));
    double scale = std::stod(m[1]), dx = std::stod(m[2]), dy = std::stod(m[3]);
    auto box = tools::path_bounds(m[4].str());
    ASSERT_TRUE(box.has_value());
    // The longer side is scaled to 52 of the 64 units, which leaves 6 on either side.
    EXPECT_NEAR(scale * std::max(box->width(), box->height()), 52, 0.01);
    // SVG applies the rightmost transform first, so x lands at 32 + scale * (x + dx). A figure 10
    // wide from x = 4 needs dx = -9 and scale 5.2: its left edge falls at 32 + 5.2 * (4 - 9) = 6,
    // the same as 32 - 26.
    EXPECT_NEAR(32 + scale * (box->min_x + dx), 32 - scale * box->width() / 2, 0.01);
    EXPECT_NEAR(32 + scale * (box->min_y + dy), 32 - scale * box->height() / 2, 0.01);
}

TEST(DefaultWindowIcon, WhiteMarkOnThePurpleTileWithTransparentCorners) {
    platform::Image icon = core::default_window_icon();
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Rows follow each other with four bytes a pixel: (16, 0) starts at byte 64 and (31, 31) at
    // 4092. The size assertion above has to come first, or the index could run past the buffer.
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    // Only alpha is checked here; the colour stored under a transparent corner does not matter.
    for (auto [x, y] : {std::pair{0u, 0u}, {31u, 0u}, {0u, 31u}, {31u, 31u}})
        EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
    // The tile's edge between the corners is the solid brand colour.
    EXPECT_EQ(pixel(16, 0), (std::array<int, 4>{0x5d, 0x00, 0xff, 0xff}));
    EXPECT_EQ(pixel(0, 16), (std::array<int, 4>{0x5d, 0x00, 0xff, 0xff}));
    // Counts pure opaque white, so blended edge pixels are left out of the total.
    int white = 0;
    for (std::uint32_t y = 0; y < 32; ++y)
        for (std::uint32_t x = 0; x < 32; ++x)
            if (pixel(x, y) == std::array<int, 4>{0xff, 0xff, 0xff, 0xff}) ++white;
    EXPECT_GT(white, 100);  // the mark is a figure, not a dot
}

}  // namespace
}  // namespace velquinor
