#pragma once

#include <cstdint>

#include "engine/pipeline.h"

namespace quorvel::engine {

// What converting one image may hold in memory at its peak, in bytes, judged from the
// input's header alone (nothing is decoded): the decoded picture at the size it is loaded
// at, plus the resized picture and the encoder's buffers. Meant for deciding how many
// images may be converted at once. An input whose header cannot be read gets a small
// figure: its conversion fails before it needs much.
std::int64_t estimate_working_memory(const ConversionArgs& args);

}  // namespace quorvel::engine
