/*
 * Scales a picture by one factor for both sides until it fits a square, then lays it centred over
 * a white canvas, which shows through where the picture is transparent.
 */
#include "engine/square.h"

#include <algorithm>

#include "base/numbers.h"
#include "engine/image.h"

namespace quorvel::engine {

SquareFit square_fit_size(int width, int height, int side, bool allow_upscale) {
    // The smaller ratio wins: 4000 x 3000 into 1000 gives 0.25, so 1000 x 750.
    double scale = std::min(static_cast<double>(side) / width, static_cast<double>(side) / height);
    if (!allow_upscale) {
        scale = std::min(scale, 1.0);
    }
    return {static_cast<int>(std::max(1LL, base::round_half_even(width * scale))),
            static_cast<int>(std::max(1LL, base::round_half_even(height * scale)))};
}

vips::VImage create_square_image(const vips::VImage& image, int side, bool allow_upscale) {
    vips::VImage picture = to_rgba(image);
    const auto [width, height] =
        square_fit_size(picture.width(), picture.height(), side, allow_upscale);
    picture = resize_exact(picture, width, height);

    // An odd margin puts its spare pixel on the right or at the bottom.
    const int left = (side - width) / 2;
    const int top = (side - height) / 2;
    const vips::VImage canvas = solid_image(side, side, {255, 255, 255, 255});
    return canvas
        .composite2(picture, VIPS_BLEND_MODE_OVER,
                    vips::VImage::option()->set("x", left)->set("y", top))
        .cast(VIPS_FORMAT_UCHAR);
}

}  // namespace quorvel::engine
