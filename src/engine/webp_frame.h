#pragma once

// The first frame of an animated WebP, without the full-size canvas that libvips 8.14 builds
// for it (a 7 KB file may declare a 14000 x 14000 canvas around one small frame).

#include <optional>
#include <span>

#include <vips/vips8>

namespace quorvel::engine {

// For an animated WebP: the first frame as it shows on its canvas, with the canvas, the frame
// and its place all scaled by `scale` (at most 1). Only the frame is decoded; the rest of the
// canvas is transparent and left to libvips to fill lazily. RGB when the frame covers the
// whole canvas without transparency, RGBA otherwise, with the file's colour profile. Nothing
// for a still WebP or for content that is not WebP at all (libvips judges those). Throws
// std::runtime_error with a one-line message when the frame cannot be decoded.
std::optional<vips::VImage> first_animation_frame(std::span<const unsigned char> content,
                                                  double scale);

// A still WebP decoded by libwebp straight into a picture in memory, scaled by `scale` (at
// most 1): RGB, or RGBA when the file has alpha, with the file's colour profile. libvips
// would hold libwebp's own copy of the picture beside it. Nothing for an animation or for
// content that libwebp cannot read the features of (libvips judges those). Throws
// std::runtime_error with a one-line message when the picture cannot be decoded or its
// memory cannot be had. With `second_thread`, libwebp filters on a thread of its own beside
// the decoding (the same pixels).
std::optional<vips::VImage> decode_still_webp(std::span<const unsigned char> content, double scale,
                                              bool second_thread = false);

}  // namespace quorvel::engine
