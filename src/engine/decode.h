#pragma once

#include <cstdint>
#include <filesystem>

#include <vips/vips8>

namespace quorvel::engine {

// Pictures above this many pixels are refused before any pixel is decoded: the largest
// camera sensors sold have 200 megapixels, and a bigger declared size is far more often a
// decompression bomb than a photo.
inline constexpr std::int64_t MAX_INPUT_PIXELS = 200'000'000;

struct DecodeOptions {
    // When the picture will be shrunk to at most this width, the decoder may deliver a
    // smaller picture (JPEG and WebP scale on load) as long as it stays at least twice this
    // wide. 0 asks for full size.
    int final_width_hint = 0;
};

// Reads a JPEG, PNG or WebP file by its content (first frame only), turns it upright by its
// EXIF orientation and removes the tag. The file is read into memory and closed before this
// returns. Throws std::runtime_error with a one-line message for anything else.
vips::VImage load_upright_image(const std::filesystem::path& input_path,
                                const DecodeOptions& options = {});

}  // namespace quorvel::engine
