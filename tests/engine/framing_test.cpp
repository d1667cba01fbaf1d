#include "engine/framing.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "engine/encoders.h"
#include "engine/framing_analysis.h"
#include "engine/square.h"
#include "support/images.h"
#include "support/product_photos.h"

namespace quorvel::engine {
namespace {

using quorvel::testing::ProductLook;
using quorvel::testing::ProductPhotoLayout;
using quorvel::testing::Rect;

constexpr int SIDE = 300;
constexpr int FILL = 88;

// Where the product is on a framed square: the box of the pixels that are clearly not white.
PixelBox product_on(const RgbPixels& square) {
    PixelBox box{square.width, square.height, 0, 0};
    for (int y = 0; y < square.height; ++y) {
        for (int x = 0; x < square.width; ++x) {
            const std::uint8_t* p = square.at(x, y);
            if (std::min({p[0], p[1], p[2]}) < 240) {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                       std::max(box.bottom, y + 1)};
            }
        }
    }
    return box;
}

// The darkest channel of any pixel within `ring` pixels of the edges.
int darkest_on_border(const vips::VImage& image, int ring) {
    const int w = image.width();
    const int h = image.height();
    return static_cast<int>(std::min(
        {image.extract_area(0, 0, w, ring).min(), image.extract_area(0, h - ring, w, ring).min(),
         image.extract_area(0, 0, ring, h).min(), image.extract_area(w - ring, 0, ring, h).min()}));
}

// The darkest channel of any pixel more than `margin` pixels outside the box.
int darkest_outside(const RgbPixels& square, const PixelBox& box, int margin) {
    int darkest = 255;
    for (int y = 0; y < square.height; ++y) {
        for (int x = 0; x < square.width; ++x) {
            const bool outside = x < box.left - margin || x >= box.right + margin ||
                                 y < box.top - margin || y >= box.bottom + margin;
            if (outside) {
                const std::uint8_t* p = square.at(x, y);
                darkest = std::min({darkest, int{p[0]}, int{p[1]}, int{p[2]}});
            }
        }
    }
    return darkest;
}

vips::VImage decoded_jpeg(const vips::VImage& image) {
    const Encoding bytes = encode_image_bytes(image, settings::OutputFormat::Jpg, 90);
    return vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "").copy_memory();
}

TEST(Framing, FillsTheSquareWithTheProductOnPureWhite) {
    struct Case {
        std::string name;
        ProductPhotoLayout photo;
    };
    const Case cases[] = {
        // An uneven, warm, noisy sweep; the product's light grey foot is darker than the
        // bright corner of the sweep but lighter than its dark one.
        {"product on a sweep", {600, 450, {150, 90, 450, 330}, ProductLook::Colourful, 0}},
        // Edges between pixels, and a white body brighter than the sweep.
        {"white product on white",
         {600, 450, {180.3, 100.6, 420.7, 380.2}, ProductLook::WhiteOnWhite, 0}},
        // Cut by the photo's bottom edge, with its light grey foot along that edge.
        {"product touching the edge", {600, 450, {200, 150, 440, 450}, ProductLook::Colourful, 0}},
        {"dust on the sweep", {600, 450, {150, 90, 450, 330}, ProductLook::Colourful, 40}},
        // Larger than the square: the photo is reduced.
        {"large photo", {1500, 1000, {300, 150, 1100, 800}, ProductLook::Colourful, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vips::VImage photo = quorvel::testing::product_photo(c.photo);
        const FramedPicture framed = frame_product(photo, {SIDE, FILL, 1.0});
        ASSERT_EQ(framed.image.width(), SIDE);
        ASSERT_EQ(framed.image.height(), SIDE);
        ASSERT_EQ(framed.image.bands(), 3);
        EXPECT_EQ(framed.facts.outcome, FramingOutcome::Framed);
        EXPECT_NEAR(framed.facts.fill, FILL / 100.0, 0.01);
        EXPECT_TRUE(framed.facts.border_white);

        const RgbPixels square = rgb_pixels(framed.image);
        const PixelBox box = product_on(square);
        EXPECT_NEAR(std::max(box.width(), box.height()), SIDE * FILL / 100.0, SIDE * 0.01);
        // Centred, a pixel either way.
        EXPECT_NEAR(box.left + box.right, SIDE, 2);
        if (c.photo.product.bottom < c.photo.height) {
            EXPECT_NEAR(box.top + box.bottom, SIDE, 2);
        }
        EXPECT_EQ(darkest_on_border(framed.image, 6), 255);
        EXPECT_EQ(darkest_on_border(decoded_jpeg(framed.image), 6), 255);
        // Next to the product nothing of the sweep is left: no grey rim, and no dust.
        EXPECT_GE(darkest_outside(square, box, 1), 250);
    }
}

// Compares the product's inside on the square with the colours the photo gave it.
void expect_product_unchanged(const RgbPixels& square, const ProductPhotoLayout& photo) {
    const PixelBox box = product_on(square);
    const double box_width = box.width();
    const double box_height = box.height();
    const double step_u = 3.0 / box_width;
    const double step_v = 3.0 / box_height;
    int worst = 0;
    for (int y = box.top + 3; y < box.bottom - 3; ++y) {
        for (int x = box.left + 3; x < box.right - 3; ++x) {
            const double u = (x + 0.5 - box.left) / box_width;
            const double v = (y + 0.5 - box.top) / box_height;
            const auto colour = [&](double du, double dv) {
                return quorvel::testing::product_colour(
                    photo.look, u + du, v + dv, photo.product.width(), photo.product.height());
            };
            // Only where the product's own colour is the same all around.
            const auto here = colour(0, 0);
            if (colour(-step_u, -step_v) != here || colour(step_u, step_v) != here ||
                colour(-step_u, step_v) != here || colour(step_u, -step_v) != here) {
                continue;
            }
            const std::uint8_t* p = square.at(x, y);
            for (std::size_t c = 0; c < 3; ++c) {
                worst = std::max(worst, static_cast<int>(std::lround(std::fabs(p[c] - here[c]))));
            }
        }
    }
    // The photo's own noise on the product is up to 6.
    EXPECT_LE(worst, 8);
}

// The mean of one channel over the rectangle of the square, and how many of its pixels are
// pure white.
struct Patch {
    double mean = 0;
    int white = 0;
    int count = 0;
};
Patch patch(const RgbPixels& square, int left, int top, int right, int bottom) {
    Patch result;
    double sum = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const std::uint8_t* p = square.at(x, y);
            sum += p[0];
            result.white += p[0] == 255 && p[1] == 255 && p[2] == 255 ? 1 : 0;
            ++result.count;
        }
    }
    result.mean = sum / result.count;
    return result;
}

TEST(Framing, LeavesTheProductAndTheWhiteInsideItAsTheyAre) {
    const ProductPhotoLayout colourful{600, 450, {150, 90, 450, 330}, ProductLook::Colourful, 0};
    const RgbPixels square = rgb_pixels(
        frame_product(quorvel::testing::product_photo(colourful), {SIDE, FILL, 1.0}).image);
    expect_product_unchanged(square, colourful);
    // The near-white label (248) inside the product is not made white.
    const PixelBox box = product_on(square);
    const Patch label =
        patch(square, box.left + box.width() * 3 / 10, box.top + box.height() * 4 / 10,
              box.left + box.width() * 7 / 10, box.top + box.height() * 6 / 10);
    EXPECT_NEAR(label.mean, 248, 2);
    EXPECT_LT(label.white, label.count / 50);

    // A white product brighter than its sweep keeps its body of 250 inside the outline.
    const ProductPhotoLayout white{
        600, 450, {180.3, 100.6, 420.7, 380.2}, ProductLook::WhiteOnWhite, 0};
    const RgbPixels white_square =
        rgb_pixels(frame_product(quorvel::testing::product_photo(white), {SIDE, FILL, 1.0}).image);
    expect_product_unchanged(white_square, white);
    const PixelBox white_box = product_on(white_square);
    const Patch body = patch(white_square, white_box.left + 10, white_box.top + 10,
                             white_box.right - 10, white_box.bottom - 10);
    EXPECT_NEAR(body.mean, 250, 2);
    EXPECT_LT(body.white, body.count / 50);
}

TEST(Framing, AProductAtItsOwnSizeKeepsEveryPixelAndLeavesNoHalo) {
    // 264 pixels wide, 88% of 300: the product keeps its size, and its pixels can be compared.
    const ProductPhotoLayout layout{600, 450, {168, 113, 432, 337}, ProductLook::Dark, 0};
    const vips::VImage photo = quorvel::testing::product_photo(layout);
    const FramedPicture framed = frame_product(photo, {SIDE, FILL, 1.0});
    EXPECT_EQ(framed.facts.outcome, FramingOutcome::Framed);
    EXPECT_DOUBLE_EQ(framed.facts.fill, 0.88);
    const RgbPixels square = rgb_pixels(framed.image);
    const RgbPixels source = rgb_pixels(photo);
    const PixelBox placed{18, 38, 282, 262};
    int changed = 0;
    int not_white = 0;
    for (int y = 0; y < SIDE; ++y) {
        for (int x = 0; x < SIDE; ++x) {
            const std::uint8_t* p = square.at(x, y);
            const bool product =
                x >= placed.left && x < placed.right && y >= placed.top && y < placed.bottom;
            if (product) {
                const std::uint8_t* was = source.at(x + 150, y + 75);
                changed += p[0] != was[0] || p[1] != was[1] || p[2] != was[2] ? 1 : 0;
            } else {
                not_white += p[0] != 255 || p[1] != 255 || p[2] != 255 ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(changed, 0);
    // Right up to the product's edge, the sweep is gone: no rim of its grey.
    EXPECT_EQ(not_white, 0);
}

TEST(Framing, ATinyProductIsNeverEnlargedBeyondThePhotosPixels) {
    const ProductPhotoLayout tiny{600, 450, {290, 210, 314, 226}, ProductLook::Colourful, 0};
    const FramedPicture framed =
        frame_product(quorvel::testing::product_photo(tiny), {SIDE, FILL, 1.0});
    EXPECT_EQ(framed.facts.outcome, FramingOutcome::TooFewPixels);
    EXPECT_NEAR(framed.facts.fill, 24.0 / SIDE, 0.01);
    const PixelBox box = product_on(rgb_pixels(framed.image));
    EXPECT_NEAR(box.width(), 24, 1);
    EXPECT_NEAR(box.height(), 16, 1);
    EXPECT_TRUE(framed.facts.border_white);
    // Taken from a half-size decode, the same photo may be enlarged up to twice.
    const vips::VImage half = quorvel::testing::product_photo(
        {300, 225, {145, 105, 157, 113}, ProductLook::Colourful, 0});
    const FramedPicture from_half = frame_product(half, {SIDE, FILL, 2.0});
    EXPECT_EQ(from_half.facts.outcome, FramingOutcome::TooFewPixels);
    EXPECT_NEAR(product_on(rgb_pixels(from_half.image)).width(), 24, 1);
}

TEST(Framing, APhotoWithoutAPlainLightBackgroundIsPaddedAsTheSquareCanvasDoes) {
    struct Case {
        std::string name;
        vips::VImage photo;
        FramingOutcome outcome;
    };
    const Case cases[] = {
        {"a scene", quorvel::testing::gradient_image(400, 300), FramingOutcome::NoPlainBackground},
        {"a dark backdrop", quorvel::testing::flat_image(400, 300, {70, 70, 75}),
         FramingOutcome::NoPlainBackground},
        {"an empty sweep",
         quorvel::testing::product_photo({400, 300, {0, 0, 0, 0}, ProductLook::Colourful, 0}),
         FramingOutcome::NoProduct},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FramedPicture framed = frame_product(c.photo, {SIDE, FILL, 1.0});
        EXPECT_EQ(framed.facts.outcome, c.outcome);
        EXPECT_EQ(framed.image.bands(), 3);
        const vips::VImage square = create_square_image(c.photo, SIDE, false);
        EXPECT_LT(quorvel::testing::rmse(
                      framed.image, square.extract_band(0, vips::VImage::option()->set("n", 3))),
                  0.005);
        // The photo keeps its whole width: nothing was trimmed.
        EXPECT_DOUBLE_EQ(framed.facts.fill, 1.0);
        EXPECT_FALSE(framed.facts.border_white);
    }
}

TEST(Framing, TransparencyIsBackground) {
    // A cut-out product on a transparent background, as a PNG holds it.
    const vips::VImage product = quorvel::testing::flat_image(300, 200, {30, 90, 160, 255});
    const vips::VImage cutout =
        quorvel::testing::flat_image(400, 300, {10, 10, 10, 0}).insert(product, 60, 40);
    const FramedPicture framed = frame_product(cutout, {SIDE, FILL, 1.0});
    EXPECT_EQ(framed.facts.outcome, FramingOutcome::Framed);
    EXPECT_NEAR(framed.facts.fill, FILL / 100.0, 0.01);
    const RgbPixels square = rgb_pixels(framed.image);
    EXPECT_GE(darkest_outside(square, product_on(square), 1), 250);
}

TEST(ProductBox, IgnoresSpecksButKeepsEveryPartOfTheProduct) {
    constexpr int W = 200;
    constexpr int H = 100;
    struct Case {
        std::string name;
        std::vector<PixelBox> drawn;
        PixelBox expected;
    };
    const Case cases[] = {
        {"one part", {{50, 20, 150, 80}}, {50, 20, 150, 80}},
        {"a speck above, one beside",
         {{50, 20, 150, 80}, {10, 2, 12, 4}, {180, 50, 182, 52}},
         {50, 20, 150, 80}},
        // A line of a single pixel across the photo counts in no row.
        {"a hair", {{50, 20, 150, 80}, {0, 90, 200, 91}}, {50, 20, 150, 80}},
        {"two earrings apart", {{20, 30, 60, 70}, {140, 30, 180, 70}}, {20, 30, 180, 70}},
        {"a thin handle", {{50, 20, 150, 80}, {150, 45, 175, 48}}, {50, 20, 175, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> mask(W * H, 0);
        for (const PixelBox& part : c.drawn) {
            for (int y = part.top; y < part.bottom; ++y) {
                for (int x = part.left; x < part.right; ++x) {
                    mask[static_cast<std::size_t>(y * W + x)] = 1;
                }
            }
        }
        const std::optional<PixelBox> box = product_box(mask, W, H);
        ASSERT_TRUE(box);
        EXPECT_EQ(*box, c.expected);
    }
    EXPECT_FALSE(product_box(std::vector<std::uint8_t>(W * H, 0), W, H));
}

}  // namespace
}  // namespace quorvel::engine
