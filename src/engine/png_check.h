#pragma once

// What a PNG's chunks tell before libpng and libvips read them: a claim of far more data than
// the file holds, image data split by other chunks, a file that ends before its picture does,
// a critical chunk whose check is wrong.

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
// chunks (which libpng refuses, but not always in time) is refused here. libspng, with which
// later libvips builds read PNGs, misses a wrong CRC in the last IDAT chunk, so the critical
// chunks' CRCs are checked here as libpng checks them. Throws std::runtime_error with
// DAMAGED_PNG_MESSAGE.
PngFacts check_png_chunks(std::span<const unsigned char> content);

// True when the image data is whole and only its Adler-32 check is wrong. libpng lets such a
// file pass once every row is read; libspng, which later libvips builds read PNGs with, does
// not, unless told to leave the check out.
bool png_fails_only_its_checksum(std::span<const unsigned char> content);

}  // namespace quorvel::engine
