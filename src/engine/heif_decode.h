#pragma once

// HEIF pictures: HEIC from phones (HEVC), .hif from cameras, AVIF (AV1), all in the ISO base
// media container. They are read with libheif itself rather than through libvips' loader, for
// what that loader cannot be asked: how many threads decode a grid of tiles, the planes taken
// as the decoder leaves them (one copy fewer at the peak), an nclx colour description turned
// into sRGB, and an error that belongs to this file alone, whatever else decodes meanwhile.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "engine/decode.h"

namespace quorvel::engine {

// How many of a file's first bytes tell a HEIF picture: its `ftyp` box with the major brand
// and up to twelve compatible ones.
inline constexpr std::size_t HEIF_SNIFF_BYTES = 64;

// True when the bytes start with a `ftyp` box one of whose brands names a still picture or
// picture sequence of the HEIF family. Videos and raw files in the same container (MP4, Canon
// CR3) name none of them.
bool is_heif_file(std::span<const unsigned char> head);

// Decodes the photo of a HEIF file (its primary picture, or the picture the primary thumbnail
// or auxiliary picture belongs to) at full size, turned upright by the container's
// own rotation, mirror and crop; an Orientation tag in its EXIF block is never applied, as
// the container's turn already holds it. No metadata but the colour profile comes along;
// an nclx colour description other than sRGB becomes an equivalent profile. Pictures of more
// than 8 bits come as 16-bit samples. `options.decoding_threads` decode a grid's tiles, and
// with `options.embedded_thumbnail` a stored thumbnail at least as large as the box stands in
// for the picture. Throws std::runtime_error with a one-line message.
DecodedImage decode_heif_image(std::span<const unsigned char> content,
                               const DecodeOptions& options);

// What the header of a HEIF file says, without decoding any pixel.
struct HeifFacts {
    int width = 0;  // upright
    int height = 0;
    int bands = 3;         // 4 with alpha
    int sample_bytes = 1;  // 2 above 8 bits
    // The most that decoding the photo holds at once besides the file itself: the coded data,
    // which libheif copies, and the decoded planes twice, while the container's turn makes a
    // new picture and while the planes are interleaved for libvips, counted at the largest
    // picture libheif allocates on the way (a canvas, a coded picture; HeifPlan). A single
    // coded picture's YCbCr planes, decoded and copied, stay below that, as do a grid's tiles
    // on their threads. Sizes are the container's own (heif_container.h), which files that
    // are refused before decoding have none of.
    std::int64_t decoding_bytes = 0;
};
std::optional<HeifFacts> read_heif_facts(std::span<const unsigned char> content);
std::optional<HeifFacts> read_heif_facts(const std::filesystem::path& path);

}  // namespace quorvel::engine
