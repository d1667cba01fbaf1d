#pragma once

// The canvas that a HEIF file's primary picture names when it is a grid of tiles, read from
// the container's own boxes. libheif allocates a grid's canvas at the size the grid names,
// which a damaged file can set far above the picture's stated size, before any tile is found
// wanting; libheif cannot be asked for it beforehand.

#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::engine {

struct GridCanvas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The descriptor runs past the end of the box or file that holds it, where libheif reads
    // on into whatever follows: its size is no size at all.
    bool cut = false;
};

// The output size of the primary picture's grid descriptor, or nothing when the primary
// picture is no grid or the boxes that lead to its descriptor cannot be read (libheif then
// judges the file).
std::optional<GridCanvas> primary_grid_canvas(std::span<const unsigned char> file);

// True when the container's `iloc` box places some item's bytes past the end of the file: the
// file was cut short. libheif 1.15 refuses such a file when it reads the container; later
// versions read an item only when it is decoded, and decode a picture whose other items (a
// thumbnail, an alpha plane) were cut off.
bool heif_items_run_past_end(std::span<const unsigned char> file);

}  // namespace quorvel::engine
