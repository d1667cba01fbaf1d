#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include <vips/vips8>

#include "engine/encoders.h"

namespace quorvel::engine {

inline constexpr std::string_view TARGET_SIZE_FAILURE_MESSAGE =
    "The selected target size could not be reached without making the image too small. Choose "
    "a larger target size.";

inline constexpr int TARGET_SIZE_MAX_ATTEMPTS = 14;
inline constexpr int TARGET_SIZE_SMALLEST_SIDE = 160;
inline constexpr int TARGET_SIZE_LOWEST_QUALITY = 20;

// What the search encodes and resizes with. The saver uses the real encoders; tests script
// sizes by quality and by picture size.
struct TargetSizeCodec {
    // Must be safe to call from several threads at once when `parallel_encodes` allows more
    // than one encoding at a time.
    std::function<Encoding(const vips::VImage& image, int quality)> encode;
    std::function<vips::VImage(const vips::VImage& image, int width, int height)> resize;
    // How many encodings of a picture of this size may run at once. With more than one, the
    // quality search encodes the probes it may need next ahead of time, on other threads; it
    // still decides on exactly the probes of the one-at-a-time search, so the result is the
    // same. Empty means one at a time.
    std::function<int(int width, int height)> parallel_encodes;
};

// The search alone: returns the encoding to write, or throws std::runtime_error with
// TARGET_SIZE_FAILURE_MESSAGE. Nothing touches the disk.
Encoding find_target_size_encoding(const vips::VImage& image, settings::OutputFormat output_format,
                                   int quality, std::int64_t target_bytes,
                                   const TargetSizeCodec& codec);

// The search with the real encoders: the encoding to write. `available_threads` says how many
// encodings may run at once (asked at each new size); empty means one per CPU the process
// may use.
Encoding encode_to_target_size(const vips::VImage& image, settings::OutputFormat output_format,
                               int quality, std::int64_t target_bytes,
                               const std::function<int()>& available_threads = {});

// Lowers the quality, then shrinks the picture, until an encoding fits `target_bytes`; writes
// only that encoding. Throws with TARGET_SIZE_FAILURE_MESSAGE when the picture would become
// too small.
std::filesystem::path save_image_to_target_size(const vips::VImage& image,
                                                const std::filesystem::path& output_path,
                                                settings::OutputFormat output_format, int quality,
                                                std::int64_t target_bytes,
                                                const OutputReselector& reselect = {});

}  // namespace quorvel::engine
