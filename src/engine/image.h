#pragma once

// Images in memory are libvips images. The pixel modes that the rest of the program talks
// about ("L", "LA", "RGB", "RGBA") are band counts of 8-bit images; palette files are
// expanded when they are decoded, their transparency becoming alpha.

#include <cstdint>
#include <vector>

#include <vips/vips8>

namespace quorvel::engine {

// Starts libvips once per process (safe to call from any thread, any number of times).
void initialise_engine(const char* program_name = "quorvel");

// Gives a picture that nothing else holds yet its own limit on libvips' threads, which
// everything computed from it keeps: between 1 and the number chosen at start.
void set_thread_limit(vips::VImage& image, int threads);

// Brings any decoded picture to 8-bit sRGB (or 8-bit grey for grey pictures), keeping its
// alpha band. Embedded colour profiles are applied and dropped.
vips::VImage to_web_colour(const vips::VImage& image);

// True for 8-bit sRGB or grey pictures, with or without alpha: what the encoders take as is.
bool is_web_ready(const vips::VImage& image);

// The picture as 8-bit sRGB with an alpha band; pictures without alpha become fully opaque.
vips::VImage to_rgba(const vips::VImage& image);

// True for an 8- or 16-bit picture with an alpha band that is opaque everywhere.
bool alpha_is_opaque(const vips::VImage& image);

// The picture without its alpha band.
vips::VImage without_alpha(const vips::VImage& image);

// An 8-bit sRGB or grey picture with alpha put on white, for outputs that show transparency as
// white; any other picture comes back as it is. Putting it on white before it is resized gives
// the same picture as afterwards (resampling and compositing commute) but resamples 8-bit colour
// instead of premultiplied floating point, about five times faster. The picture keeps its own
// colours and profile, which are turned into sRGB after the resize as always.
vips::VImage on_white(const vips::VImage& picture);

// Resizes with the Lanczos-3 kernel to exactly width x height. A picture that the caller hands
// over (and holds no more) is let go as soon as the resize no longer needs it.
vips::VImage resize_exact(vips::VImage image, int width, int height);

// The picture, stored as an EXIF orientation says (turned_upright), turned upright and resized
// like resize_exact to exactly width x height upright. A quarter turn is made between the two
// reductions of an 8-bit picture, where it is smaller and saves turning the picture back.
vips::VImage resize_upright(vips::VImage image, int orientation, int width, int height);

// A new 8-bit image of the given mode filled with one colour.
vips::VImage solid_image(int width, int height, const std::vector<double>& colour);

}  // namespace quorvel::engine
