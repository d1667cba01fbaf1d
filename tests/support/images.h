#pragma once

// Small synthetic pictures for engine tests, and ways to look at what came out.

#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips8>

#include "settings/catalogue.h"

namespace quorvel::testing {

// A width x height picture with `bands` 8-bit bands and a smooth gradient, so encoders and
// resizers have something real to chew on.
vips::VImage gradient_image(int width, int height, int bands = 3);

// Fine detail in every band, like a photo's: grain of `sigma` levels (a seed of its own in each
// band) over a gradient kept clear of black and white. In memory.
vips::VImage grainy_image(int width, int height, int bands, double sigma);

// A picture of one colour (its size gives the band count).
vips::VImage flat_image(int width, int height, const std::vector<double>& colour);

// Writes a picture to a file in the format named by `suffix` (".jpg", ".png", ".webp", with
// libvips save options such as ".png[palette]").
void save(const vips::VImage& image, const std::filesystem::path& path,
          const std::string& suffix = "");

// Encodes a picture as a conversion without a target size does and writes it to a new file,
// as every output is written; returns the path written.
std::filesystem::path save_standard_image(const vips::VImage& image,
                                          const std::filesystem::path& output_path,
                                          settings::OutputFormat output_format, int quality);

// Decodes a file completely, so that a broken file fails here.
vips::VImage read_back(const std::filesystem::path& path);

std::vector<double> pixel(const vips::VImage& image, int x, int y);

// "L", "LA", "RGB" or "RGBA" for 8-bit images of 1 to 4 bands; otherwise a description such
// as "CMYK" or "RGB16", so tests can say what came out.
std::string image_mode(const vips::VImage& image);

// Root mean square difference of two same-sized pictures, as a fraction of full scale.
double rmse(const vips::VImage& a, const vips::VImage& b);

}  // namespace quorvel::testing
