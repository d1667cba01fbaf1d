#pragma once

#include <vips/vips8>

namespace quorvel::engine {

// The picture centred on an opaque white side x side "RGBA" canvas, never cropped.
vips::VImage create_square_image(const vips::VImage& image, int side, bool allow_upscale);

}  // namespace quorvel::engine
