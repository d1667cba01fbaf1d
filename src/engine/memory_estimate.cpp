#include "engine/memory_estimate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <vips/vips8>

#include "engine/decode.h"

namespace quorvel::engine {

namespace {

// Buffers of libvips and the codecs that every conversion has, whatever its size.
constexpr std::int64_t BASE_BYTES = 16 << 20;
// Per output pixel: the resized picture, the watermarked copy and the encoder's working
// buffers (a method-6 WebP encoding holds about five bytes per pixel while it runs).
constexpr std::int64_t BYTES_PER_OUTPUT_PIXEL = 16;
constexpr std::int64_t UNREADABLE_INPUT_BYTES = BASE_BYTES;

enum class Kind { Jpeg, Png, Webp, Other };

Kind sniff(const std::filesystem::path& path) {
    std::array<unsigned char, 12> head{};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return Kind::Other;
    }
    const ssize_t got = ::read(fd, head.data(), head.size());
    ::close(fd);
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        return Kind::Jpeg;
    }
    if (got >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        return Kind::Png;
    }
    if (got >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
        std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
        return Kind::Webp;
    }
    return Kind::Other;
}

vips::VImage read_header(Kind kind, const std::filesystem::path& path) {
    // Opening reads the header only; no pixel is decoded.
    switch (kind) {
        case Kind::Jpeg:
            return vips::VImage::jpegload(path.c_str());
        case Kind::Png:
            return vips::VImage::pngload(path.c_str());
        case Kind::Webp:
            return vips::VImage::webpload(path.c_str());
        case Kind::Other:
            break;
    }
    throw vips::VError("not a picture");
}

}  // namespace

std::int64_t estimate_working_memory(const ConversionArgs& args) {
    const Kind kind = sniff(args.input_path);
    if (kind == Kind::Other) {
        return UNREADABLE_INPUT_BYTES;
    }
    vips::VImage header;
    try {
        header = read_header(kind, args.input_path);
    } catch (const vips::VError&) {
        vips_error_clear();
        return UNREADABLE_INPUT_BYTES;
    }
    const std::int64_t width = header.width();
    const std::int64_t height = header.height();
    if (width * height > MAX_INPUT_PIXELS) {
        return UNREADABLE_INPUT_BYTES;  // refused before any pixel is decoded
    }
    const int orientation =
        header.get_typeof(VIPS_META_ORIENTATION) != 0 ? header.get_int(VIPS_META_ORIENTATION) : 1;
    const bool swaps = orientation >= 5 && orientation <= 8;
    const std::int64_t upright_width = swaps ? height : width;
    const std::int64_t upright_height = swaps ? width : height;

    const std::int64_t box = std::max(1, args.max_width);
    // Scaling on load only makes the decoded picture smaller; the full size is the bound.
    const std::int64_t bytes_per_sample =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(vips_format_sizeof(header.format())));
    const std::int64_t decoded = width * height * header.bands() * bytes_per_sample;

    std::int64_t output_pixels = box * box;
    if (!args.square_mode) {
        const std::int64_t output_width = std::min(upright_width, box);
        output_pixels =
            output_width * std::max<std::int64_t>(1, upright_height * output_width / upright_width);
    }
    return BASE_BYTES + decoded + output_pixels * BYTES_PER_OUTPUT_PIXEL;
}

}  // namespace quorvel::engine
