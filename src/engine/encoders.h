#pragma once

// In-memory encoders for the three output formats.

#include <vips/vips8>

#include "engine/output_file.h"
#include "settings/catalogue.h"

namespace quorvel::engine {

vips::VImage prepare_for_jpeg(const vips::VImage& image);

// A failure of libvips throws vips::VError; the conversion turns it into the image's message.
Encoding encode_image_bytes(const vips::VImage& image, settings::OutputFormat output_format,
                            int quality);

}  // namespace quorvel::engine
