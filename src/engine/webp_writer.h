#pragma once

// Lossy WebP through libwebp, set up exactly as libvips 8.14's webpsave sets it up for a
// quality and effort 6, so the bytes are the same as that saver's (before it adds metadata
// chunks). No EXIF, XMP or ICC chunk is written.

#include <span>

#include "engine/output_file.h"

namespace quorvel::engine {

// `pixels` holds `height` rows of `width` pixels of 3 (RGB) or 4 (RGBA) bytes, without
// padding. Throws std::runtime_error when libwebp refuses the picture.
Encoding encode_webp(std::span<const unsigned char> pixels, int width, int height, int channels,
                     int quality);

}  // namespace quorvel::engine
