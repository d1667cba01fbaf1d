#include "engine/square.h"

#include <algorithm>

#include "base/numbers.h"
#include "engine/image.h"

namespace quorvel::engine {

vips::VImage create_square_image(const vips::VImage& image, int side, bool allow_upscale) {
    vips::VImage picture = to_rgba(image);
    double scale = std::min(static_cast<double>(side) / picture.width(),
                            static_cast<double>(side) / picture.height());
    if (!allow_upscale) {
        scale = std::min(scale, 1.0);
    }
    const int width =
        static_cast<int>(std::max(1LL, base::round_half_even(picture.width() * scale)));
    const int height =
        static_cast<int>(std::max(1LL, base::round_half_even(picture.height() * scale)));
    picture = resize_exact(picture, width, height);

    const int left = (side - width) / 2;
    const int top = (side - height) / 2;
    const vips::VImage canvas = solid_image(side, side, {255, 255, 255, 255});
    return canvas
        .composite2(picture, VIPS_BLEND_MODE_OVER,
                    vips::VImage::option()->set("x", left)->set("y", top))
        .cast(VIPS_FORMAT_UCHAR);
}

}  // namespace quorvel::engine
