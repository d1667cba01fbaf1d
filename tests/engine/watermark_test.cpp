/*
 * Checks the text watermark at two levels: the rules for size, padding, origin, trimming and
 * fallback are compared with literal values, and stamped pictures are compared with a predicted
 * layout pixel by pixel. For the pictures, expected_layout computes where the box and the ink
 * belong, text_coverage redraws the text into a mask, and Pixels copies the result into memory so
 * that changed_area and the colour checks can read it. The prediction calls the engine's own rule
 * functions and font measurement, so it shows that drawing agrees with the rules, while the
 * literal values hold the rules themselves in place. Each test builds its own pictures, so the
 * tests need no particular order.
 */
#include "engine/watermark.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fonts.h"
#include "engine/image.h"
#include "settings/catalogue.h"
#include "support/images.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;

using Pixel = std::array<int, 4>;
using quorvel::testing::image_mode;

// These tests name the choices as the window shows them.
settings::WatermarkPosition position_named(std::string_view name) {
    // The result is unwrapped with no default, so the name has to be one the parser accepts. Names
    // that should fall back go through watermark_position_or_default instead.
    return settings::parse_watermark_position(name).value();
}

settings::WatermarkSize size_named(std::string_view name) {
    return settings::parse_watermark_size(name).value();
}

// Takes the choices as names and turns them into settings before stamping. Leaving out the size
// uses the catalogue's default.
vips::VImage watermarked(const vips::VImage& image, const std::string& text,
                         std::string_view position,
                         std::string_view size = settings::DEFAULT_WATERMARK_SIZE) {
    return apply_text_watermark(image, {text, position_named(position), size_named(size)});
}

// An image's pixels in memory, read as RGBA whatever the mode.
class Pixels {
  public:
    explicit Pixels(const vips::VImage& image)
        : width_(image.width()), height_(image.height()), bands_(image.bands()) {
        std::size_t size = 0;
        // libvips hands over a newly allocated buffer that the caller owns, so it is copied into
        // the vector and then released with g_free. The bytes are read as one unsigned byte per
        // band, so the image has to be 8-bit.
        auto* data = static_cast<std::uint8_t*>(image.write_to_memory(&size));
        bytes_.assign(data, data + size);
        g_free(data);
    }

    int width() const { return width_; }
    int height() const { return height_; }

    Pixel at(int x, int y) const {
        // Bands are interleaved and rows follow each other without gaps: in an RGBA picture 1000
        // wide, pixel (3, 2) starts at byte (2 * 1000 + 3) * 4 = 8012. The cast comes first so
        // that the multiplication is done in std::size_t. Nothing checks the range, so callers
        // must keep x and y inside the picture.
        const std::uint8_t* p = &bytes_[(static_cast<std::size_t>(y) * width_ + x) * bands_];
        switch (bands_) {
            case 1:
                return {p[0], p[0], p[0], 255};
            case 2:
                return {p[0], p[0], p[0], p[1]};
            case 3:
                return {p[0], p[1], p[2], 255};
            default:
                return {p[0], p[1], p[2], p[3]};
        }
    }

  private:
    int width_, height_, bands_;
    std::vector<std::uint8_t> bytes_;
};

// The exclusive edges make width simply right minus left, and the last pixel inside is at right -
// 1, bottom - 1. Equality compares all four edges, which lets a test compare a whole area in one
// expectation.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    bool operator==(const Rect&) const = default;
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// GoogleTest finds this operator through the namespace of Rect and uses it to print readable edges
// when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "(" << r.left << ", " << r.top << ") to (" << r.right << ", " << r.bottom << ")";
}

// Where the watermark should land, worked out from the rules and the font's own measurement.
struct Expected {
    int font_size = 0;
    int padding = 0;
    TextBox ink;
    TextOrigin origin;
    Rect box;       // the box's bounding rectangle
    Rect ink_rect;  // the text's ink in the picture
};

// Follows the order the rules depend on: the shortest side gives font size and padding, the font
// at that size gives the ink measurements, and only then can the origin be found. Width, height,
// text and names must match those given to watermarked, or the prediction describes another
// picture.
Expected expected_layout(int width, int height, const std::string& text, std::string_view position,
                         std::string_view size) {
    Expected e;
    const int s = std::min(width, height);
    e.font_size = watermark_font_size(s, size_named(size));
    e.padding = watermark_padding(s);
    e.ink = get_watermark_font(e.font_size).text_bbox(text);
    e.origin = watermark_origin(width, height, e.ink.width(), e.ink.height(), e.padding,
                                position_named(position));
    const int half = e.padding / 2;
    // The box extends half the padding, rounded down, beyond the text's width and height on each
    // side. The extra 1 is there because right and bottom are exclusive. With padding 26 and
    // origin (26, 26), the box starts at (13, 13), and its last column is 26 + ink width + 13.
    e.box = {e.origin.x - half, e.origin.y - half, e.origin.x + e.ink.width() + half + 1,
             e.origin.y + e.ink.height() + half + 1};
    // The origin is where drawing starts, not the corner of the ink, so the ink is shifted by its
    // own left and top offsets. The box ignores that shift, so ink with a large top offset can
    // reach below the box. This is why the tests compare with the union of both rectangles.
    e.ink_rect = {e.origin.x + e.ink.left, e.origin.y + e.ink.top, e.origin.x + e.ink.right,
                  e.origin.y + e.ink.bottom};
    return e;
}

// Cuts a rectangle to the picture. One that lies wholly outside comes back with its edges crossed,
// not as an empty rectangle at zero.
Rect clip(const Rect& r, int width, int height) {
    return {std::max(0, r.left), std::max(0, r.top), std::min(width, r.right),
            std::min(height, r.bottom)};
}

// An empty rectangle gets no special treatment: its edges still count towards the result.
Rect united(const Rect& a, const Rect& b) {
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// The bounding rectangle of every pixel that differs between the two pictures.
Rect changed_area(const Pixels& before, const Pixels& after) {
    // Starts with the edges crossed so that the first differing pixel sets all four: a single
    // change at (3, 5) gives (3, 5) to (4, 6). If nothing differs, the crossed start value is
    // returned. The loops follow the size of the second picture, so the first must be at least as
    // large.
    Rect r{after.width(), after.height(), 0, 0};
    for (int y = 0; y < after.height(); ++y) {
        for (int x = 0; x < after.width(); ++x) {
            if (before.at(x, y) != after.at(x, y)) {
                r = {std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1),
                     std::max(r.bottom, y + 1)};
            }
        }
    }
    return r;
}

// The text's coverage over the whole picture, drawn as the watermark draws it.
CoverageMask text_coverage(const Expected& e, const std::string& text, int width, int height) {
    // The mask starts at (0, 0) and has the picture's size, so picture coordinates can be used to
    // read it directly.
    CoverageMask mask(0, 0, width, height);
    get_watermark_font(e.font_size).draw_text(text, e.origin.x, e.origin.y, mask);
    return mask;
}

// Mixes one colour channel of a layer onto an opaque base and rounds to the nearest value. A black
// layer with alpha 110 on 40 gives 40 * 145 / 255 = 22.7, so 23. A base with its own transparency
// would need a different formula.
int over(int layer, int layer_alpha, int base) {
    return static_cast<int>(
        std::lround((layer * layer_alpha + base * (255 - layer_alpha)) / 255.0));
}

// Allows a difference of one step per channel for rounding. A failed ASSERT here returns only from
// this helper, so the calling loop goes on to its next pixel.
void expect_near(const Pixel& actual, const Pixel& expected, int x, int y) {
    for (int c = 0; c < 4; ++c) {
        ASSERT_NEAR(actual[c], expected[c], 1)
            << "channel " << c << " at (" << x << ", " << y << ")";
    }
}

// Saves a picture for a person to look at when QUORVEL_WATERMARK_PICTURES names a folder.
void save_for_review(const vips::VImage& image, const std::string& name) {
    // Unset and empty both mean that nothing is written, so ordinary runs leave no files behind.
    // The folder is created if needed, and a picture with the same name is replaced.
    const char* folder = std::getenv("QUORVEL_WATERMARK_PICTURES");
    if (folder != nullptr && *folder != '\0') {
        fs::create_directories(folder);
        image.pngsave((fs::path(folder) / (name + ".png")).string().c_str());
    }
}

vips::VImage gradient(int width, int height) {
    // A picture with structure, so that a misplaced or mis-mixed layer stands out.
    vips::VImage xyz = vips::VImage::xyz(width, height);
    vips::VImage red = xyz.extract_band(0) * (255.0 / width);
    vips::VImage green = xyz.extract_band(1) * (255.0 / height);
    // The constant blue of 160 matters to changed_area: near the top left corner red and green are
    // close to 0, and a black layer would hardly alter them, but blue still drops from 160 to 91.
    // The copy at the end changes only the interpretation, so that the three bands count as sRGB.
    return red.bandjoin(green)
        .bandjoin(vips::VImage::black(width, height) + 160)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

TEST(Watermark, WithoutTextTheSameImageComesBack) {
    const vips::VImage image = solid_image(20, 10, {10, 20, 30});
    for (const char* text : {"", "   ", "\t\n ", "\xE3\x80\x80\xC2\xA0"}) {  // ideographic, nbsp
        SCOPED_TRACE(text);
        const vips::VImage result = watermarked(image, text, "Top left", "Large");
        // Compares the underlying image pointers, so an equal copy would fail. The mode also stays
        // RGB here, whereas a picture that is drawn on comes out as RGBA.
        EXPECT_EQ(result.get_image(), image.get_image());
        EXPECT_EQ(image_mode(result), "RGB");
    }
}

TEST(Watermark, SizesFollowTheShortestSide) {
    struct Case {
        int width, height;
        std::string_view size;
        int font_size, padding, radius;
    };
    // The rows agree with whole-number division of the shortest side by 40, 28 or 18 for Small,
    // Normal and Large, and by 45 for padding, with minimums of 9, 12, 18 and 8. So 1200 / 28
    // gives 42 and 6000 / 18 gives 333. The pair 341 and 342 sits where Large first leaves its
    // minimum: 342 / 18 is 19, while 341 still gives 18.
    const Case cases[] = {
        {1600, 1200, "Small", 30, 26, 13},   {1600, 1200, "Normal", 42, 26, 13},
        {1600, 1200, "Large", 66, 26, 13},   {1200, 1600, "Normal", 42, 26, 13},
        {1600, 1600, "Normal", 57, 35, 17},  {341, 2000, "Small", 9, 8, 4},
        {341, 2000, "Normal", 12, 8, 4},     {341, 2000, "Large", 18, 8, 4},
        {342, 342, "Large", 19, 8, 4},       {360, 400, "Small", 9, 8, 4},
        {50, 50, "Normal", 12, 8, 4},        {1, 1, "Large", 18, 8, 4},
        {9000, 6000, "Large", 333, 133, 66},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                     std::string(c.size));
        const int s = std::min(c.width, c.height);
        EXPECT_EQ(watermark_font_size(s, size_named(c.size)), c.font_size);
        EXPECT_EQ(watermark_padding(s), c.padding);
        // The radius is derived from the padding, not from the side: half of it, rounded down, so
        // 35 gives 17.
        EXPECT_EQ(watermark_corner_radius(watermark_padding(s)), c.radius);
    }
}

TEST(Watermark, OriginByPosition) {
    struct Case {
        int width, height, text_width, text_height, padding;
        std::string_view position;
        TextOrigin expected;
    };
    // Left and top positions start at the padding p, while right and bottom ones leave 2p: 1600 -
    // 2 * 26 = 1548, less the text width. Center halves the free space without padding: (1000 -
    // 200) / 2 = 400. In the 50 by 50 rows, 50 - 120 - 16 is negative, so x is raised to 8, while
    // y still fits at 50 - 14 - 16 = 20.
    const Case cases[] = {
        {1600, 1200, 300, 40, 26, "Top left", {26, 26}},
        {1600, 1200, 300, 40, 26, "Bottom right", {1548 - 300, 1148 - 40}},
        {1600, 1200, 300, 40, 26, "Bottom left", {26, 1148 - 40}},
        {1600, 1200, 300, 40, 26, "Top right", {1548 - 300, 26}},
        {1000, 800, 200, 40, 17, "Center", {400, 380}},
        {1000, 800, 200, 40, 17, "Bottom right", {766, 726}},
        // Text wider or taller than the picture: never closer than p to the left or top.
        {50, 50, 120, 14, 8, "Bottom right", {8, 20}},
        {50, 50, 120, 14, 8, "Center", {8, 18}},
        {50, 50, 120, 60, 8, "Bottom left", {8, 8}},
        {50, 50, 120, 60, 8, "Top right", {8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                     std::string(c.position));
        EXPECT_EQ(watermark_origin(c.width, c.height, c.text_width, c.text_height, c.padding,
                                   position_named(c.position)),
                  c.expected);
    }
}

TEST(Watermark, UnknownChoicesFallBack) {
    using settings::watermark_position_or_default;
    using settings::watermark_size_or_default;
    using settings::WatermarkPosition;
    using settings::WatermarkSize;
    // Matching is exact, including case and spelling, and anything unknown becomes bottom right or
    // Normal.
    EXPECT_EQ(watermark_position_or_default("bottom right"), WatermarkPosition::BottomRight);
    EXPECT_EQ(watermark_position_or_default("Centre"), WatermarkPosition::BottomRight);
    EXPECT_EQ(watermark_position_or_default(std::nullopt), WatermarkPosition::BottomRight);
    EXPECT_EQ(watermark_position_or_default("Top left"), WatermarkPosition::TopLeft);
    EXPECT_EQ(watermark_size_or_default("Huge"), WatermarkSize::Normal);
    EXPECT_EQ(watermark_size_or_default("large"), WatermarkSize::Normal);
    EXPECT_EQ(watermark_size_or_default(std::nullopt), WatermarkSize::Normal);
    EXPECT_EQ(watermark_size_or_default("Small"), WatermarkSize::Small);

    const vips::VImage image = gradient(400, 300);
    const auto same = [](const vips::VImage& a, const vips::VImage& b) {
        // The absolute value is needed because max alone would miss pixels where the second
        // picture is brighter. Subtraction of 8-bit images gives a signed result, so negative
        // differences do not wrap.
        return (a - b).abs().max() == 0;
    };
    // Goes round watermarked, whose strict name lookup has no fallback, so that unknown and absent
    // choices reach the picture.
    const auto stamped = [&image](std::optional<std::string_view> position,
                                  std::optional<std::string_view> size) {
        return apply_text_watermark(image, {"Shop", watermark_position_or_default(position),
                                            watermark_size_or_default(size)});
    };
    const vips::VImage standard = stamped("Bottom right", "Normal");
    EXPECT_TRUE(same(stamped("bottom right", "Huge"), standard));
    EXPECT_TRUE(same(stamped(std::nullopt, std::nullopt), standard));
    EXPECT_TRUE(same(stamped("", "normal"), standard));
    // These two show that the comparison can tell pictures apart; without them, a stamp that
    // ignored its choices would pass.
    EXPECT_FALSE(same(stamped("Top left", "Normal"), standard));
    EXPECT_FALSE(same(stamped("Bottom right", "Large"), standard));
}

TEST(Watermark, BoxAndTextOnAnOpaquePicture) {
    const Pixel base_colour{40, 120, 200, 255};
    const vips::VImage image = solid_image(1600, 1200, {40, 120, 200});
    const std::string text = "Shop \xC2\xA9 2024 \xE2\x80\x93 Lily";  // "Shop © 2024 – Lily"
    const vips::VImage result = watermarked(image, text, "Top left", "Normal");
    ASSERT_EQ(image_mode(result), "RGBA");
    ASSERT_EQ(result.width(), 1600);
    ASSERT_EQ(result.height(), 1200);
    EXPECT_EQ(image_mode(image), "RGB");

    const Expected e = expected_layout(1600, 1200, text, "Top left", "Normal");
    // Pins the prediction to known numbers before it is used to judge pixels.
    ASSERT_EQ(e.font_size, 42);
    ASSERT_EQ(e.origin, (TextOrigin{26, 26}));
    const Rect& box = e.box;
    const int radius = watermark_corner_radius(e.padding);
    const CoverageMask coverage = text_coverage(e, text, 1600, 1200);
    const Pixels out(result);

    // On this picture the box becomes (23, 68, 114) and the text (221, 234, 246). The text colour
    // is mixed straight with the picture, not with the darkened box: white over the box's blue of
    // 114 would give 233 instead of 246, well beyond the tolerance.
    const Pixel box_colour{over(0, 110, 40), over(0, 110, 120), over(0, 110, 200), 255};
    const Pixel text_colour{over(255, 215, 40), over(255, 215, 120), over(255, 215, 200), 255};
    int full_text_pixels = 0;
    for (int y = 0; y < 1200; ++y) {
        for (int x = 0; x < 1600; ++x) {
            const Pixel pixel = out.at(x, y);
            const int covered = coverage.at(x, y);
            if (!box.contains(x, y) && !e.ink_rect.contains(x, y)) {
                // Pixels outside both rectangles must match exactly, as no mixing takes place
                // there. Partly covered letter edges fall through all the branches and are not
                // checked in this test.
                ASSERT_EQ(pixel, base_colour) << "outside the box at (" << x << ", " << y << ")";
            } else if (covered == 255) {
                ++full_text_pixels;
                expect_near(pixel, text_colour, x, y);
            } else if (covered == 0 && box.contains(x, y)) {
                // Away from the rounded corners the whole box is filled.
                const bool in_cross = (x >= box.left + radius && x < box.right - radius) ||
                                      (y >= box.top + radius && y < box.bottom - radius);
                // With radius 13, the four 13 by 13 corner squares are left out, as pixels there
                // may be untouched, partly filled or full.
                if (in_cross) {
                    expect_near(pixel, box_colour, x, y);
                }
            }
        }
    }
    // Guards against passing with nothing compared, as would happen if the coverage mask were
    // blank.
    EXPECT_GT(full_text_pixels, 100);
    // The corners are rounded: the box's corner pixels keep the picture.
    for (const auto& [x, y] :
         {std::pair{box.left, box.top}, std::pair{box.right - 1, box.top},
          std::pair{box.left, box.bottom - 1}, std::pair{box.right - 1, box.bottom - 1}}) {
        EXPECT_EQ(out.at(x, y), base_colour) << "corner (" << x << ", " << y << ")";
    }
    // The first pixel beyond each curve, (26, 13) on the top edge and (13, 26) on the left one,
    // already has the full box colour. This catches a radius that is too large.
    expect_near(out.at(box.left + radius, box.top), box_colour, box.left + radius, box.top);
    expect_near(out.at(box.left, box.top + radius), box_colour, box.left, box.top + radius);
}

TEST(Watermark, LayerColoursShowOnATransparentPicture) {
    const vips::VImage image = solid_image(1000, 800, {0, 0, 0, 0});
    const std::string text = "Lilies";
    const vips::VImage result = watermarked(image, text, "Center", "Large");
    const Expected e = expected_layout(1000, 800, text, "Center", "Large");
    const CoverageMask coverage = text_coverage(e, text, 1000, 800);
    const Pixels out(result);

    // The box is black on transparent black, so its colour channels do not change at all. The area
    // is found only because Pixel comparison includes alpha, which goes from 0 to 110.
    EXPECT_EQ(changed_area(Pixels(image), out), united(e.box, e.ink_rect));
    int full_text_pixels = 0;
    for (int y = e.box.top; y < e.box.bottom; ++y) {
        for (int x = e.box.left; x < e.box.right; ++x) {
            const int covered = coverage.at(x, y);
            if (covered == 255) {
                ++full_text_pixels;
                expect_near(out.at(x, y), {255, 255, 255, 215}, x, y);
            }
            // The margin of 10 columns keeps clear of the rounded corners: the padding is 17 here,
            // so the radius is 8.
            if (covered == 0 && x > e.box.left + 10 && x < e.box.right - 10) {
                expect_near(out.at(x, y), {0, 0, 0, 110}, x, y);
            }
            if (covered > 0) {
                // Edges of letters mix with the box beneath, never lighter nor more opaque.
                const Pixel p = out.at(x, y);
                // Alpha stays between the box's 110 and the text's 215, plus one for rounding.
                // Laying text over the box in the usual way would give 215 + 110 * 40 / 255, about
                // 232, and break the upper limit.
                ASSERT_GE(p[3], 110);
                ASSERT_LE(p[3], 216);
            }
        }
    }
    EXPECT_GT(full_text_pixels, 100);
}

TEST(Watermark, EveryPositionPutsTheBoxWhereTheLayoutSays) {
    const vips::VImage image = gradient(1000, 800);
    const Pixels before(image);
    // The accented capital and the letters with tails stretch the ink upwards and downwards, which
    // tests the vertical measurement harder than plain letters would.
    const std::string text = "Quorvel \xC3\x89t\xC3\xA9 \xC2\xA9 gjpq";  // "Quorvel Été © gjpq"
    for (const std::string_view position :
         {"Bottom right", "Bottom left", "Top right", "Top left", "Center"}) {
        SCOPED_TRACE(position);
        const vips::VImage result = watermarked(image, text, position, "Normal");
        const Expected e = expected_layout(1000, 800, text, position, "Normal");
        EXPECT_EQ(e.padding, 17);
        EXPECT_EQ(changed_area(before, Pixels(result)), united(e.box, e.ink_rect));
        // The ink sits inside its box, which leaves p // 2 + t above it.
        EXPECT_GE(e.ink_rect.left, e.box.left);
        EXPECT_LE(e.ink_rect.right, e.box.right);
        // Both edges are measured from origin.y, which cancels out, so the gap is the same at each
        // position: 8 plus the ink's top offset.
        EXPECT_EQ(e.ink_rect.top - e.box.top, e.padding / 2 + e.ink.top);
        std::string name = "watermark-" + std::string(position);
        std::replace(name.begin(), name.end(), ' ', '-');
        save_for_review(result, name);
    }
}

TEST(Watermark, SmallPicturesUseTheMinimumSizes) {
    const vips::VImage image = gradient(400, 300);
    const Pixels before(image);
    for (const auto& [size, font_size] :
         {std::pair{"Small", 9}, std::pair{"Normal", 12}, std::pair{"Large", 18}}) {
        // The shortest side is 300, too small for any of the three sizes to rise above its
        // minimum, and the padding is at its minimum of 8 as well.
        SCOPED_TRACE(size);
        const Expected e = expected_layout(400, 300, "Preview", "Bottom left", size);
        EXPECT_EQ(e.font_size, font_size);
        EXPECT_EQ(e.padding, 8);
        const vips::VImage result = watermarked(image, "Preview", "Bottom left", size);
        EXPECT_EQ(changed_area(before, Pixels(result)), united(e.box, e.ink_rect));
        EXPECT_EQ(e.box.left, 4);
        // The ink box ends 2p above the bottom edge; the box reaches p // 2 further.
        EXPECT_EQ(e.box.bottom, 300 - 16 + 4 + 1);
    }
}

TEST(Watermark, TinyPictureCutsTheWatermarkAtItsEdges) {
    const vips::VImage image = gradient(50, 50);
    const Pixels before(image);
    const std::string text = "Watermark on a tiny picture";
    for (const std::string_view position :
         {"Bottom right", "Bottom left", "Top right", "Top left", "Center"}) {
        SCOPED_TRACE(position);
        const Expected e = expected_layout(50, 50, text, position, "Normal");
        // The text is wider than the picture, so each position, even the right-hand ones and
        // Center, is pushed to the same left padding. Only y still depends on the position.
        EXPECT_EQ(e.origin.x, 8);
        EXPECT_GE(e.origin.y, 8);
        const vips::VImage result = watermarked(image, text, position, "Normal");
        ASSERT_EQ(result.width(), 50);
        ASSERT_EQ(result.height(), 50);
        const Rect changed = changed_area(before, Pixels(result));
        // The prediction runs past the right edge, so it is clipped before comparing. The left
        // edge stays at 8 - 4 = 4 and the right one becomes the picture's 50.
        EXPECT_EQ(changed, clip(united(e.box, e.ink_rect), 50, 50));
        EXPECT_EQ(changed.left, 4);
        EXPECT_EQ(changed.right, 50);
        // The size in the name keeps these pictures from replacing the larger ones saved for the
        // same positions.
        std::string name = "watermark-50x50-" + std::string(position);
        std::replace(name.begin(), name.end(), ' ', '-');
        save_for_review(result, name);
    }
}

TEST(Watermark, TextInAnyScriptIsDrawnFromTheFontsThatHaveIt) {
    // "東京ショップ Café ✓ 🙂": Japanese, accented Latin, a symbol and an emoji in
    // colour.
    const std::string text =
        "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xB7\xE3\x83\xA7\xE3\x83\x83\xE3\x83\x97 "
        "Caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x99\x82";
    const vips::VImage image = solid_image(1200, 800, {90, 120, 150});
    const Expected e = expected_layout(1200, 800, text, "Center", "Large");
    const Font font = get_watermark_font(e.font_size);
    for (const char32_t c : {U'東', U'ョ', U'\U0001F642'}) {
        // If the lookup returns the main font's own file, no other font was found for that
        // character. The test is then skipped, not failed, because the result depends on the fonts
        // installed on the machine.
        if (font.file_for(c) == font.file()) {
            GTEST_SKIP() << "no installed font has Japanese characters or emoji";
        }
    }
    const vips::VImage result = watermarked(image, text, "Center", "Large");
    save_for_review(result, "any_script");

    // The text's coverage is laid out as measured, and the emoji shows its own yellow on the
    // dark box, where white text or a box would show grey.
    const CoverageMask coverage = text_coverage(e, text, 1200, 800);
    const Pixels out(result);
    int yellow = 0;
    int full_text = 0;
    const Pixel text_colour{over(255, 215, 90), over(255, 215, 120), over(255, 215, 150), 255};
    // The loop reads the predicted ink area without clipping, so the text must fit inside the 1200
    // by 800 picture.
    for (int y = e.ink_rect.top; y < e.ink_rect.bottom; ++y) {
        for (int x = e.ink_rect.left; x < e.ink_rect.right; ++x) {
            const Pixel pixel = out.at(x, y);
            // Neither the picture nor the white text can be counted: the picture has red 90 and
            // blue 150, and the text mixes to about 229 and 239, so red is below blue in both.
            yellow += pixel[0] > 150 && pixel[0] - pixel[2] > 80 ? 1 : 0;
            // Fully covered pixels of a coloured glyph carry a colour of their own in the mask. A
            // zero fourth channel picks out those drawn in the plain text colour.
            if (coverage.at(x, y) == 255 && coverage.colour_at(x, y)[3] == 0) {
                ++full_text;
                expect_near(pixel, text_colour, x, y);
            }
        }
    }
    // The threshold grows with the area of a character, a quarter of the font size squared, so it
    // does not depend on one fixed size.
    EXPECT_GT(yellow, e.font_size * e.font_size / 4);
    EXPECT_GT(full_text, 200);
}

TEST(Watermark, DrawsOnlyTheTrimmedFirst80Characters) {
    // The picture is wide enough for the 80th letter to be drawn inside it. If the edge cut that
    // letter off, the comparison with 79 letters could not see the difference.
    const vips::VImage image = gradient(4000, 400);
    std::string hundred;
    for (int i = 0; i < 100; ++i) {
        hundred += static_cast<char>('A' + i % 26);
    }
    const auto same = [](const vips::VImage& a, const vips::VImage& b) {
        return (a - b).abs().max() == 0;
    };
    const vips::VImage first80 = watermarked(image, hundred.substr(0, 80), "Top left");
    EXPECT_TRUE(same(watermarked(image, hundred, "Top left"), first80));
    // Trimming has to come before the cut: counting the two spaces and the tab would leave only 77
    // letters.
    EXPECT_TRUE(same(watermarked(image, "  \t" + hundred + "  ", "Top left"), first80));
    EXPECT_FALSE(same(watermarked(image, hundred.substr(0, 79), "Top left"), first80));
    // Characters, not bytes: "é" takes two bytes and counts once.
    std::string accented;
    for (int i = 0; i < 90; ++i) {
        accented += "\xC3\xA9";
    }
    // The 90 letters take 180 bytes, and 80 of them take 160. A cut at 80 bytes would leave only
    // 40 letters.
    EXPECT_EQ(watermark_text_to_draw(accented), accented.substr(0, 160));
    EXPECT_EQ(watermark_text_to_draw("  Shop  "), "Shop");
}

TEST(Watermark, EveryModeComesOutRgba) {
    struct Case {
        const char* name;
        std::vector<double> colour;
        Pixel expected_outside;
    };
    // The number of colour values decides the mode. Outside the mark, grey is repeated into three
    // channels and the existing alpha is kept, with 255 where there was none.
    const Case cases[] = {
        {"L", {100}, {100, 100, 100, 255}},
        {"LA", {100, 50}, {100, 100, 100, 50}},
        {"RGB", {10, 20, 30}, {10, 20, 30, 255}},
        {"RGBA", {10, 20, 30, 0}, {10, 20, 30, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vips::VImage image = solid_image(300, 200, c.colour);
        ASSERT_EQ(image_mode(image), c.name);
        const vips::VImage result = watermarked(image, "Shop", "Top left", "Small");
        EXPECT_EQ(image_mode(result), "RGBA");
        EXPECT_EQ(image_mode(image), c.name);
        // The mark is at the top left, so the last pixel shows only the conversion to RGBA. Pixel
        // (10, 10) lies in the box, which starts at 4 and has a radius of 4, so it must have
        // changed whether it shows box or text.
        EXPECT_EQ(Pixels(result).at(299, 199), c.expected_outside);
        EXPECT_NE(Pixels(result).at(10, 10), c.expected_outside);
    }
}

}  // namespace
}  // namespace quorvel::engine
