#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include <vips/vips8>

namespace quorvel::engine {

// Pictures above this many pixels are refused before any pixel is decoded: the largest
// camera sensors sold have 200 megapixels, and a bigger declared size is far more often a
// decompression bomb than a photo. Decoding 200 megapixels takes about 600 MB.
inline constexpr std::int64_t MAX_INPUT_PIXELS = 200'000'000;

// The metadata field that marks alpha which came from a PNG's transparent key colour (a grey
// or RGB PNG with a tRNS chunk) rather than from an alpha channel.
inline constexpr const char* KEY_COLOUR_ALPHA_FIELD = "quorvel-key-colour-alpha";

struct DecodeOptions {
    // The caller will fit the upright picture into this box (0 = unbounded). JPEG and WebP
    // pictures much larger than the box are then scaled down while they are decoded, which
    // is much faster; the picture handed back stays at least as large as the box.
    int box_width = 0;
    int box_height = 0;
};

struct DecodedImage {
    vips::VImage image;  // upright, possibly scaled down on load
    int upright_width;   // size of the whole upright picture, before any scaling on load
    int upright_height;
};

// Reads a JPEG, PNG or WebP file by its content (first frame only), turns it upright by its
// EXIF orientation and removes the tag. The file is read into memory and closed before this
// returns. Throws std::runtime_error with a one-line message for anything else.
DecodedImage load_upright_image(const std::filesystem::path& input_path,
                                const DecodeOptions& options = {});

// The same for a file's content already in memory.
DecodedImage decode_upright_image(std::span<const unsigned char> content,
                                  const DecodeOptions& options = {});

// The first line of a libvips error, which names the actual failure.
std::string vips_failure_message(const vips::VError& error);

}  // namespace quorvel::engine
