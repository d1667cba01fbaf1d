#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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

// Writes a finished encoding under the first free output name for the stem and format.
std::filesystem::path write_output(const ConversionArgs& args, const Encoding& encoding);

// Turns one input photo into one new output file and returns its path. Any failure throws a
// std::runtime_error whose message is meant for the user; no output file is left behind.
std::filesystem::path convert_single_image(const ConversionArgs& args);

}  // namespace quorvel::engine
