#pragma once

#include <vips/vips8>

namespace quorvel::engine {

struct SquareFit {
    int width;
    int height;
};

// The size of a width x height picture scaled to fit inside a side x side square, each side at
// least 1; it is enlarged only when `allow_upscale` says so.
SquareFit square_fit_size(int width, int height, int side, bool allow_upscale);

// The picture centred on an opaque white side x side "RGBA" canvas, never cropped.
vips::VImage create_square_image(const vips::VImage& image, int side, bool allow_upscale);

}  // namespace quorvel::engine
