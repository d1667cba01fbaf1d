#pragma once

#include <cstdint>

#include "engine/pipeline.h"

namespace quorvel::engine {

// What converting one image may hold in memory at its peak, in bytes, judged from the
// input's header alone (nothing is decoded): the decoded picture at the size it is loaded
// at, plus the resized picture and the encoder's buffers. Meant for deciding how many
// images may be converted at once. An input whose header cannot be read, or that declares
// more than MAX_INPUT_PIXELS, fails before any pixel is decoded: it counts what the decoder
// reads of its file before refusing it.
std::int64_t estimate_working_memory(const ConversionArgs& args);

}  // namespace quorvel::engine
