#include <stdexcept>

#include "engine/target_size.h"

namespace quorvel::engine {

std::filesystem::path save_image_to_target_size(const vips::VImage&, const std::filesystem::path&,
                                                std::string_view, int, std::int64_t,
                                                const OutputReselector&) {
    throw std::runtime_error("Target sizes are not available yet.");
}

}  // namespace quorvel::engine
