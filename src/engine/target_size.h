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

// Lowers the quality, then shrinks the picture, until an encoding fits `target_bytes`; writes
// only that encoding. Throws with TARGET_SIZE_FAILURE_MESSAGE when the picture would become
// too small.
std::filesystem::path save_image_to_target_size(const vips::VImage& image,
                                                const std::filesystem::path& output_path,
                                                std::string_view output_format, int quality,
                                                std::int64_t target_bytes,
                                                const OutputReselector& reselect = {});

}  // namespace quorvel::engine
