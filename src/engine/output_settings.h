#pragma once

// How every output of a batch is made: the one record that the job, each image's conversion,
// the report and the final event carry. Without libvips, so that it can be included anywhere.

#include <cstdint>
#include <optional>

#include "engine/watermark_options.h"
#include "settings/catalogue.h"

namespace quorvel::engine {

struct OutputSettings {
    settings::OutputFormat output_format = settings::DEFAULT_OUTPUT_FORMAT_CHOICE;
    // The limit of the size rule: the width, or the longer side; in square mode and for the
    // goals that frame, the side of the square.
    int max_width = settings::DEFAULT_MAX_WIDTH;
    settings::SizeMode size_mode = settings::DEFAULT_SIZE_MODE_CHOICE;
    int quality = settings::DEFAULT_QUALITY;
    bool square_mode = false;
    // Set for the goals that trim the photo to its product and fill the square (of side
    // max_width) with it on pure white.
    std::optional<settings::Framing> framing;
    std::optional<std::int64_t> target_bytes;  // none when the target size is off
    WatermarkOptions watermark;                // off when its text is empty
};

}  // namespace quorvel::engine
