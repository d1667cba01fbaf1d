// libFuzzer target for the decode path: any bytes either decode into a whole picture that the
// encoders accept or fail with an exception whose message is one line, within bounded time and
// memory, on one libvips thread or several.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "engine/decode.h"
#include "engine/encoders.h"
#include "engine/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = [] {
        quorvel::engine::initialise_engine("decode_fuzz");
        if (std::getenv("VIPS_CONCURRENCY") == nullptr) {
            vips_concurrency_set(1);
        }
        return true;
    }();
    (void)started;
    try {
        const quorvel::engine::DecodedImage decoded = quorvel::engine::decode_upright_image(
            std::span<const unsigned char>(data, size), quorvel::engine::DecodeOptions{64, 64});
        if (std::int64_t{decoded.upright_width} * decoded.upright_height > 4'000'000) {
            return 0;  // large but valid pictures only cost time here
        }
        // As in a conversion, whose one boundary turns libvips' failures into messages.
        quorvel::engine::with_vips_failure_message([&] {
            const vips::VImage small = quorvel::engine::resize_exact(
                quorvel::engine::to_web_colour(decoded.image), 16, 16);
            return quorvel::engine::encode_image_bytes(small, quorvel::settings::OutputFormat::Png,
                                                       90);
        });
    } catch (const std::exception& error) {
        if (std::string_view(error.what()).find('\n') != std::string_view::npos) {
            std::abort();  // every failure must read as one line
        }
    }
    return 0;
}
