/*
 * Encodes packed RGB or RGBA pixels as a lossy WebP held in memory. The arguments are checked
 * first, then the encoder settings are built and validated, the pixels imported, and the result
 * gathered by a memory writer and copied out. Failures reported by libwebp become exceptions with
 * a one-line message.
 */
#include "engine/webp_writer.h"

#include <stdexcept>
#include <string>

#include <webp/encode.h>

namespace quorvel::engine {

namespace {

std::string encoding_failure(WebPEncodingError error) {
    switch (error) {
        case VP8_ENC_ERROR_OUT_OF_MEMORY:
        case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
            return "There is not enough memory to write the WebP file.";
        case VP8_ENC_ERROR_BAD_DIMENSION:
            return "The picture is too large for WebP: at most 16383 pixels a side.";
        default:
            return "The WebP encoder failed (libwebp error " + std::to_string(error) + ").";
    }
}

// Owns the imported planes and the output buffer, and frees both however the encoding ends.
// Copying is forbidden because two owners would free the same memory twice.
struct Picture {
    WebPPicture picture;
    WebPMemoryWriter writer;
    Picture() {
        WebPMemoryWriterInit(&writer);
        // A throw here skips the destructor, which loses nothing since neither structure has
        // allocated yet.
        if (!WebPPictureInit(&picture)) {
            throw std::runtime_error("The WebP encoder does not match its headers.");
        }
    }
    ~Picture() {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
};

}  // namespace

Encoding encode_webp(std::span<const unsigned char> pixels, int width, int height, int channels,
                     int quality) {
    // A mismatch is the caller's mistake, hence a different exception type from a picture WebP
    // cannot hold. A 100 x 50 RGB picture needs exactly 15000 bytes. The cast makes the product a
    // size_t, so large sizes do not overflow int.
    if (width < 1 || height < 1 || (channels != 3 && channels != 4) ||
        pixels.size() != static_cast<std::size_t>(width) * height * channels) {
        throw std::invalid_argument("encode_webp: pixels do not match the size");
    }
    if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION) {
        throw std::runtime_error(encoding_failure(VP8_ENC_ERROR_BAD_DIMENSION));
    }
    // The default preset at the quality, lossy, full-quality alpha, method 6: what libvips
    // 8.14 configures for Q and effort 6. The second thread (analysis and alpha beside the
    // main pass) changes the time, not the bytes.
    WebPConfig config;
    // The preset fills in the whole configuration, so the individual settings must come after it
    // or they would be overwritten.
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(quality))) {
        throw std::runtime_error("The WebP encoder does not match its headers.");
    }
    config.lossless = 0;
    config.alpha_quality = 100;
    config.method = 6;
    config.thread_level = 1;
    if (!WebPValidateConfig(&config)) {
        throw std::runtime_error("The WebP encoder refused its settings.");
    }

    Picture picture;
    // Selects YUV input, the form lossy coding works on, so the import converts the colours. This
    // and the size must be set before importing.
    picture.picture.use_argb = 0;
    picture.picture.width = width;
    picture.picture.height = height;
    picture.picture.writer = WebPMemoryWrite;
    picture.picture.custom_ptr = &picture.writer;
    const int stride = width * channels;
    const int imported = channels == 4
                             ? WebPPictureImportRGBA(&picture.picture, pixels.data(), stride)
                             : WebPPictureImportRGB(&picture.picture, pixels.data(), stride);
    if (!imported) {
        throw std::runtime_error(encoding_failure(VP8_ENC_ERROR_OUT_OF_MEMORY));
    }
    if (!WebPEncode(&config, &picture.picture)) {
        throw std::runtime_error(encoding_failure(picture.picture.error_code));
    }
    // The bytes are copied because the writer's buffer is freed when `picture` goes out of scope.
    return Encoding(picture.writer.mem, picture.writer.mem + picture.writer.size);
}

}  // namespace quorvel::engine
