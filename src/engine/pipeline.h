#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "engine/decode.h"
#include "engine/framing.h"
#include "engine/output_file.h"
#include "engine/output_settings.h"
#include "engine/watermark.h"
#include "settings/catalogue.h"

namespace quorvel::engine {

struct ConversionArgs {
    std::filesystem::path input_path;
    std::filesystem::path output_folder;
    OutputSettings output;
    std::string output_stem;
    // The stem is the whole name's (a name pattern's): the output gets exactly the stem and the
    // extension, and a name that is taken fails the image rather than being numbered.
    bool exact_name = false;
    // How many threads this image may keep busy, asked when its pixels are first processed
    // (libvips' threads for the image, at most the engine's default) and each time the
    // target-size search starts on a new size (probes encoded ahead of need on other
    // threads). Empty means the engine's defaults: libvips' default and one probe per core.
    std::function<int()> available_threads;
    // How many threads may decode a picture that is coded in parts (a HEIF grid of tiles),
    // asked once before it is decoded. Empty means one per CPU the process may use.
    std::function<int()> decoding_threads;
};

// Everything of a conversion but the output file: decodes the input, brings it to its size,
// stamps the watermark and encodes it. Throws like convert_single_image.
Encoding render_output(const ConversionArgs& args);

struct RenderedOutput {
    Encoding encoding;
    std::optional<FramingFacts> framing;  // what framing measured, for the goals that frame
};

// The same, with what framing measured on its picture.
RenderedOutput render_output_with_facts(const ConversionArgs& args);

// The box that a goal fits the whole upright photo into, for the decoder: the width limit,
// the longer side's, the square's, or none for the goals that frame (framing needs the
// product at the photo's own resolution).
FitBox decode_box(const OutputSettings& output);

// The photo of several goals decoded once (each goal's arguments name the same input and the
// same thread counts): scaled on load only as far as the goal that keeps most of the photo
// allows, so that this goal's output is exactly what it is from a decode of its own, and every
// other goal's is made from at least as many pixels. Throws like convert_single_image.
DecodedImage decode_for_goals(std::span<const ConversionArgs> goals);

// One goal's output from the decoded photo: the size rule, the square canvas or framing, the
// watermark and the encoding. Each goal gets a copy of the decoded photo (its pixels are
// shared); the last one is handed it, so that the decoded photo goes as soon as it can.
RenderedOutput render_from_decoded(DecodedImage decoded, const ConversionArgs& args);

// Writes a finished encoding under the first free output name for the stem and format.
std::filesystem::path write_output(const ConversionArgs& args, const Encoding& encoding);

// Turns one input photo into one new output file and returns its path. Any failure throws a
// std::runtime_error whose message is meant for the user; no output file is left behind.
std::filesystem::path convert_single_image(const ConversionArgs& args);

}  // namespace quorvel::engine
