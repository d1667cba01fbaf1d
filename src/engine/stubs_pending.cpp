#include <stdexcept>

#include "engine/decode.h"
#include "engine/encoders.h"
#include "engine/pipeline.h"
#include "engine/square.h"
#include "engine/target_size.h"

namespace quorvel::engine {

vips::VImage load_upright_image(const std::filesystem::path&, const DecodeOptions&) {
    throw std::runtime_error("not built yet");
}
vips::VImage prepare_for_jpeg(const vips::VImage& image) {
    return image;
}
Encoding encode_image_bytes(const vips::VImage&, std::string_view, int) {
    throw std::runtime_error("not built yet");
}
std::filesystem::path write_new_file(const std::filesystem::path& p, const Encoding&,
                                     const OutputReselector&) {
    return p;
}
std::filesystem::path save_standard_image(const vips::VImage&, const std::filesystem::path& p,
                                          std::string_view, int, const OutputReselector&) {
    return p;
}
vips::VImage create_square_image(const vips::VImage& image, int, bool) {
    return image;
}
std::filesystem::path convert_single_image(const ConversionArgs&) {
    throw std::runtime_error("not built yet");
}

}  // namespace quorvel::engine
