#pragma once

// A PNG file from 8-bit pixels: signature, IHDR, IDAT and IEND, nothing else. Rows are
// filtered as libpng does with all filters enabled (for each row the filter whose output has
// the smallest sum of absolute values), and the filtered rows are compressed with libdeflate
// in bands on several threads, joined into the one zlib stream that PNG requires.

#include <cstddef>
#include <span>

#include "engine/output_file.h"

namespace quorvel::engine {

struct PngWriterOptions {
    // libdeflate's level: 10 and above search for the best parse, which is what makes the
    // files smaller than zlib's level 9.
    int level = 10;
    // Filtered bytes per band (whole rows, at least one). Every band is compressed on its
    // own, so smaller bands spread wider but lose a little of the shared history.
    std::size_t band_bytes = std::size_t{512} * 1024;
    // Threads for the bands, the calling thread included; 0 means one per CPU the process may
    // use, at most 8.
    int threads = 0;
};

// `pixels` holds `height` rows of `width` pixels of `channels` bytes each (1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA), without padding. Throws std::runtime_error when the memory for the
// file cannot be had; nothing is written anywhere.
Encoding encode_png(std::span<const unsigned char> pixels, int width, int height, int channels,
                    const PngWriterOptions& options = {});

}  // namespace quorvel::engine
