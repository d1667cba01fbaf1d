#pragma once

// What the watermark stage draws, as the job carries it; without libvips, so that the job and
// its events can be included anywhere.

#include <string>

#include "settings/catalogue.h"

namespace quorvel::engine {

struct WatermarkOptions {
    std::string text;  // nothing is drawn when it is empty after trimming
    settings::WatermarkPosition position = settings::DEFAULT_WATERMARK_POSITION_CHOICE;
    settings::WatermarkSize size = settings::DEFAULT_WATERMARK_SIZE_CHOICE;
};

}  // namespace quorvel::engine
