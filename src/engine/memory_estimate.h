#pragma once

#include <cstdint>
#include <span>

#include "engine/pipeline.h"

namespace quorvel::engine {

// What converting one image may hold in memory at its peak, in bytes, judged from the
// input's header alone (nothing is decoded): the decoded picture at the size it is loaded
// at, plus the resized picture and the encoder's buffers. Meant for deciding how many
// images may be converted at once. An input whose header cannot be read, or that declares
// more than MAX_INPUT_PIXELS, fails before any pixel is decoded: it counts what the decoder
// reads of its file before refusing it.
std::int64_t estimate_working_memory(const ConversionArgs& args);

// The same for one photo made for several goals from one decode (decode_for_goals): the
// decoded picture is held while the goals are made one after the other, so the largest goal's
// share counts, beside each finished encoding's.
std::int64_t estimate_working_memory(std::span<const ConversionArgs> goals);

}  // namespace quorvel::engine
