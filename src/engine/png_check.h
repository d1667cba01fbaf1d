#pragma once

// What a PNG's chunks tell before libpng and libvips read them: a claim of far more data than
// the file holds, image data split by other chunks, a file that ends before its picture does.

#include <span>
#include <string_view>

namespace quorvel::engine {

inline constexpr std::string_view DAMAGED_PNG_MESSAGE = "The PNG file is damaged or truncated.";

struct PngFacts {
    bool key_colour = false;  // a tRNS chunk on a grey or RGB picture
};

// libpng allocates a chunk's declared length before it notices that the file is far
// shorter, so a 57-byte file can cost a gigabyte: such a claim is refused here. And libvips
// 8.14, decoding on several threads, does not always notice a file that ends early; then it
// writes a picture whose lower part is grey. A file that ends before its IEND chunk is
// therefore accepted only when its image data is complete, and image data split by other
// chunks (which libpng refuses, but not always in time) is refused here. Throws
// std::runtime_error with DAMAGED_PNG_MESSAGE.
PngFacts check_png_chunks(std::span<const unsigned char> content);

}  // namespace quorvel::engine
