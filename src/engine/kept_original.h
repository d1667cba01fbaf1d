#pragma once

// The input itself in place of its re-encoding: a photo that already meets its goal as it is
// keeps its own bytes, without their metadata, when they come out smaller than the encoding.

#include <cstddef>
#include <optional>
#include <span>

#include "engine/decode.h"
#include "engine/load_shrink.h"
#include "engine/output_file.h"
#include "engine/pipeline.h"

namespace quorvel::engine {

// What keeping a photo as it is depends on, read from its decode.
struct PhotoFacts {
    int upright_width = 0;
    int upright_height = 0;
    bool upright_as_stored = false;  // no EXIF turn to make
    bool web_ready = false;          // 8-bit sRGB or grey, without a colour profile
};

PhotoFacts facts_of(const DecodedImage& decoded);

// The goal asks nothing of the photo that its own file lacks: no watermark, square canvas or
// framing; its format is the file's; the whole picture is within the goal's size rule,
// upright as stored and in the web's colours.
bool may_keep_original(const PhotoFacts& facts, LoadFormat file_format,
                       const OutputSettings& output);

// The file's content without its metadata: a JPEG without its EXIF, XMP, IPTC, ICC, comment
// and other application segments (JFIF's and Adobe's stay) and without anything after its
// end; a PNG with only its picture's chunks (IHDR, PLTE, tRNS, IDAT, IEND) and sRGB; a WebP
// without its EXIF and XMP chunks. None for a file that is never kept as it is: one the
// browsers may show otherwise than its decode (arithmetic or lossless JPEG coding, a PNG's own
// gamma or colour profile), an animation, or a file that does not parse.
std::optional<Encoding> without_metadata(std::span<const unsigned char> content, LoadFormat format);

// The input's bytes without metadata, when the goal may keep the photo (the batch asked for
// it), they are smaller than the re-encoding of `encoded_size` bytes and within the goal's
// byte budget; none otherwise. Reads the input file again; a file that cannot be read is
// simply not kept.
std::optional<Encoding> smaller_original(const ConversionArgs& args, const PhotoFacts& facts,
                                         std::size_t encoded_size);

}  // namespace quorvel::engine
