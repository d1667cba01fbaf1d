#pragma once

// What libheif 1.15 will make of a HEIF file's photo, read from the container's own boxes the
// way libheif reads them, before libheif is handed the file: which picture is the photo, the
// size that decoding it gives, and the largest picture allocated on the way. libheif
// allocates a grid's or an overlay's canvas, and a coded picture at the size its own
// parameter sets name, whatever the picture's stated size says, and cannot be asked for any
// of these beforehand.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvel::engine {

enum class HeifProblem {
    none,
    // The boxes contradict one another or the coded data: a canvas larger than its picture or
    // not covered by its tiles, a descriptor cut short, a coded picture other than its stated
    // size, a box that runs past the one holding it, more than one description of the items
    // (`meta` box), a derived picture made of items that are no pictures.
    damaged,
    // A grid of more tiles than libheif reads (it refuses more than 20000 items).
    too_many_tiles,
    // An overlay with a part lying outside its canvas, which libheif 1.15 composes by reading
    // past the part's pixels.
    overlay_outside,
    // No still picture, only a sequence of frames (an animation), which libheif 1.15 cannot read.
    animation_only,
    // The primary item is a thumbnail or an auxiliary picture (an alpha mask, a depth map) of
    // a picture that is not itself shown.
    no_photo,
};

// The most tiles of a grid that libheif reads: the items of one file it accepts.
inline constexpr std::int64_t MOST_HEIF_TILES = 20000;

struct HeifPlan {
    HeifProblem problem = HeifProblem::none;
    // The colour picture shown as the photo: the primary item, or the picture whose thumbnail
    // or auxiliary picture the primary item is.
    std::uint32_t shown_item = 0;
    bool primary_is_shown = true;
    // The size of the picture libheif decodes for it: its stated size, turned and cropped by
    // its properties in their order, as libheif applies them.
    std::int64_t width = 0;
    std::int64_t height = 0;
    // The largest picture libheif allocates while it decodes: the photo itself, a grid's or
    // overlay's canvas, or a coded picture at the size of its parameter sets.
    std::int64_t largest_pixels = 0;
    std::int64_t tiles = 0;  // of a grid
    // The stored thumbnails of the shown picture that may stand in for it in a preview: each
    // judged as the picture is, and none larger to decode than the picture itself.
    std::vector<std::uint32_t> sound_thumbnails;
};

// Nothing when the boxes that lead to the photo cannot be read this far: libheif then judges
// the file itself, and fails before it decodes any picture.
std::optional<HeifPlan> plan_heif_decode(std::span<const unsigned char> file);

// True when the container places some item's bytes past the end of the whole file: the file
// was cut short. libheif 1.15 refuses such a file when it reads the container; later versions
// read an item only when it is decoded, and decode a photo whose other items (a thumbnail, an
// alpha plane) were cut off.
bool heif_items_run_past_end(std::span<const unsigned char> file);

}  // namespace quorvel::engine
