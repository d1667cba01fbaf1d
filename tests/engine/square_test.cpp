/*
 * Checks how a picture is fitted into a square and how it is then centred on a white canvas. The
 * first test feeds sizes alone through the arithmetic; the second builds real canvases and reads
 * single pixels back.
 */
#include "engine/square.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/image.h"
#include "support/images.h"

namespace quorvel::engine {
namespace {

using quorvel::testing::flat_image;
using quorvel::testing::image_mode;
using quorvel::testing::pixel;

TEST(Square, FitSizeKeepsTheProportionsAndEnlargesOnlyWhenAsked) {
    struct Case {
        int width, height, side;
        bool allow_upscale;
        int expected_width, expected_height;
    };
    // In the first case the longer side becomes 1600 and the other 2000 * 1600 / 3000 = 1066.7,
    // rounded to 1067. For 10000 x 1 the short side works out at 0.16 and is held at one pixel.
    const Case cases[] = {
        {3000, 2000, 1600, false, 1600, 1067},
        {2000, 3000, 1600, false, 1067, 1600},
        {800, 600, 1600, false, 800, 600},
        {800, 600, 1600, true, 1600, 1200},
        {30, 10, 90, true, 90, 30},
        {10000, 1, 1600, false, 1600, 1},
        // Exactly half a pixel rounds to the even neighbour.
        {1000, 25, 100, false, 100, 2},
        {1000, 35, 100, false, 100, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                     std::to_string(c.side) + (c.allow_upscale ? " growing" : ""));
        const SquareFit fit = square_fit_size(c.width, c.height, c.side, c.allow_upscale);
        EXPECT_EQ(fit.width, c.expected_width);
        EXPECT_EQ(fit.height, c.expected_height);
    }
}

TEST(Square, SquareCanvasIsOpaqueWhiteRgba) {
    const vips::VImage square = create_square_image(flat_image(30, 10, {0, 0, 0, 0}), 40, false);
    EXPECT_EQ(image_mode(square), "RGBA");
    EXPECT_EQ(square.width(), 40);
    EXPECT_EQ(square.height(), 40);
    EXPECT_EQ(pixel(square, 20, 20), (std::vector<double>{255, 255, 255, 255}));
    // Upscaling, as the preview asks for it: the longer side fills the square.
    const vips::VImage grown = create_square_image(flat_image(30, 10, {0, 0, 0}), 90, true);
    // 30 x 10 grows to 90 x 30, so the picture covers rows 30 to 59: row 29 is still white and row
    // 31 is dark.
    EXPECT_LT(pixel(grown, 1, 45)[0], 10);
    EXPECT_EQ(pixel(grown, 45, 29)[0], 255);
    EXPECT_LT(pixel(grown, 45, 31)[0], 10);
}

}  // namespace
}  // namespace quorvel::engine
