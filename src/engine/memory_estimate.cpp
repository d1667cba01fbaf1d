#include "engine/memory_estimate.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include <vips/vips8>

#include "base/system_file.h"
#include "engine/decode.h"
#include "engine/heif_decode.h"
#include "engine/load_shrink.h"

namespace quorvel::engine {

namespace {

// Buffers of libvips and the codecs that every conversion has, whatever its size.
constexpr std::int64_t BASE_BYTES = 16 << 20;
// Per output pixel: the resized picture, the watermarked copy and the encoder's working
// buffers (a method-6 WebP encoding holds about five bytes per pixel while it runs).
constexpr std::int64_t BYTES_PER_OUTPUT_PIXEL = 16;
// Framing's masks and copies per pixel of the square, besides: the shown part of the photo
// and its blurred copy, the blur's 16-bit rows, four 8-bit masks and the 32-bit indices of
// the background's and the product's pixels.
constexpr std::int64_t FRAMING_BYTES_PER_PIXEL = 24;

std::optional<LoadFormat> sniff(const std::filesystem::path& path) {
    std::array<unsigned char, HEIF_SNIFF_BYTES> head{};
    const base::FileDescriptor file = base::open_file(path, base::READ_WITHOUT_WAITING);
    std::size_t got = 0;
    if (!file.is_open() || base::read_at(file, head, 0, got)) {
        return std::nullopt;
    }
    if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        return LoadFormat::Jpeg;
    }
    if (got >= 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        return LoadFormat::Png;
    }
    if (got >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
        std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
        return LoadFormat::Webp;
    }
    if (is_heif_file(std::span(head.data(), got))) {
        return LoadFormat::Heif;
    }
    return std::nullopt;
}

bool flag(const vips::VImage& header, const char* field) {
    return header.get_typeof(field) != 0 && header.get_int(field) != 0;
}

// libjpeg's coefficients of a progressive or multi-scan JPEG: two bytes for every sample of
// every component at full resolution.
std::int64_t jpeg_coefficient_bytes(const vips::VImage& header) {
    if (!flag(header, "jpeg-multiscan") && !flag(header, "interlaced")) {
        return 0;
    }
    const std::int64_t pixels = std::int64_t{header.width()} * header.height();
    double samples_per_pixel = header.bands();
    if (header.bands() == 3 && header.get_typeof("jpeg-chroma-subsample") != 0) {
        const std::string_view subsampling = header.get_string("jpeg-chroma-subsample");
        if (subsampling == "4:2:0") {
            samples_per_pixel = 1.5;
        } else if (subsampling == "4:2:2") {
            samples_per_pixel = 2.0;
        }
    }
    return static_cast<std::int64_t>(
        std::ceil(static_cast<double>(pixels) * samples_per_pixel * 2));
}

// One output's share: the resized picture, its copies and the encoder's buffers.
std::int64_t output_bytes(const OutputSettings& output, std::int64_t upright_width,
                          std::int64_t upright_height) {
    const std::int64_t box = std::max(1, output.max_width);
    std::int64_t output_pixels = box * box;
    if (output.framing) {
        return output_pixels * (BYTES_PER_OUTPUT_PIXEL + FRAMING_BYTES_PER_PIXEL);
    }
    if (output.size_mode == settings::SizeMode::LongestSide && !output.square_mode) {
        const double scale = std::min(
            1.0, static_cast<double>(box) / static_cast<double>(std::max<std::int64_t>(
                                                1, std::max(upright_width, upright_height))));
        output_pixels = std::max<std::int64_t>(
            1, static_cast<std::int64_t>(std::ceil(static_cast<double>(upright_width) * scale) *
                                         std::ceil(static_cast<double>(upright_height) * scale)));
    } else if (!output.square_mode) {
        const std::int64_t output_width = std::min(upright_width, box);
        output_pixels =
            output_width * std::max<std::int64_t>(1, upright_height * output_width / upright_width);
    }
    return output_pixels * BYTES_PER_OUTPUT_PIXEL;
}

// The goals are made one after the other from the decoded picture: the largest share is held
// at a time, and every finished encoding (at most the same picture's pixels) until written.
std::int64_t output_bytes(std::span<const ConversionArgs> goals, std::int64_t upright_width,
                          std::int64_t upright_height) {
    std::int64_t largest = 0;
    std::int64_t encodings = 0;
    for (const ConversionArgs& goal : goals) {
        const std::int64_t share = output_bytes(goal.output, upright_width, upright_height);
        largest = std::max(largest, share);
        encodings += share / BYTES_PER_OUTPUT_PIXEL;
    }
    return goals.size() > 1 ? largest + encodings : largest;
}

bool any_framing(std::span<const ConversionArgs> goals) {
    return std::any_of(goals.begin(), goals.end(),
                       [](const ConversionArgs& goal) { return goal.output.framing.has_value(); });
}

std::int64_t file_bytes_of(const std::filesystem::path& path) {
    std::error_code error;
    return std::max<std::int64_t>(
        0, static_cast<std::int64_t>(std::filesystem::file_size(path, error)));
}

// A picture that is refused before any pixel is decoded still has its file read, up to the
// size beyond which the decoder reads the header first.
std::int64_t refused_bytes(std::int64_t file_bytes) {
    return BASE_BYTES + std::min(file_bytes, HEADER_FIRST_FILE_BYTES);
}

// A HEIF picture is decoded whole, whatever the box: the file in memory and what libheif
// holds while it decodes (heif_decode.h).
std::int64_t heif_working_memory(std::span<const ConversionArgs> goals) {
    const ConversionArgs& args = goals.front();
    const std::int64_t file_bytes = file_bytes_of(args.input_path);
    const std::optional<HeifFacts> facts = read_heif_facts(args.input_path);
    if (!facts || facts->width <= 0 || facts->height <= 0 ||
        std::int64_t{facts->width} * facts->height > MAX_INPUT_PIXELS) {
        return refused_bytes(file_bytes);
    }
    return BASE_BYTES + file_bytes + facts->decoding_bytes +
           output_bytes(goals, facts->width, facts->height);
}

}  // namespace

// Follows the ceiling of one picture's decoding stated in decode.h, plus the output's share.
std::int64_t estimate_working_memory(const ConversionArgs& args) {
    return estimate_working_memory(std::span(&args, 1));
}

std::int64_t estimate_working_memory(std::span<const ConversionArgs> goals) {
    const ConversionArgs& args = goals.front();
    const std::optional<LoadFormat> format = sniff(args.input_path);
    if (!format) {
        return BASE_BYTES;  // refused by its first bytes
    }
    if (*format == LoadFormat::Heif) {
        return heif_working_memory(goals);
    }
    const std::int64_t file_bytes = file_bytes_of(args.input_path);
    const std::int64_t refused = refused_bytes(file_bytes);
    vips::VImage header;
    try {
        header = read_file_header(args.input_path, *format);
    } catch (const vips::VError&) {
        return refused;
    }
    const std::int64_t width = header.width();
    const std::int64_t height = header.height();
    if (width * height > MAX_INPUT_PIXELS) {
        return refused;
    }
    const int orientation =
        header.get_typeof(VIPS_META_ORIENTATION) != 0 ? header.get_int(VIPS_META_ORIENTATION) : 1;
    const bool swaps = orientation >= 5 && orientation <= 8;
    const std::int64_t upright_width = swaps ? height : width;
    const std::int64_t upright_height = swaps ? width : height;
    // The box that the decoder scales to (decode_for_goals).
    DecodeOptions boxes;
    const FitBox first_box = decode_box(args.output);
    boxes.box_width = first_box.width;
    boxes.box_height = first_box.height;
    for (const ConversionArgs& goal : goals.subspan(1)) {
        boxes.further_boxes.push_back(decode_box(goal.output));
    }
    const FitBox box =
        finest_box(boxes, static_cast<int>(upright_width), static_cast<int>(upright_height));
    const int box_width = box.width;
    const int box_height = box.height;

    // The picture as the decoder hands it back: scaled on load, then reduced while decoding
    // to at most three times the box.
    const LoadShrink shrink = choose_load_shrink(
        *format, static_cast<int>(width), static_cast<int>(height), static_cast<int>(upright_width),
        static_cast<int>(upright_height), box_width, box_height);
    double scale = 1.0 / shrink.jpeg_shrink;
    if (shrink.webp_scale < 1.0) {
        scale = shrink.webp_scale;
    }
    const double factor =
        box_reduction_factor(static_cast<double>(upright_width) * scale,
                             static_cast<double>(upright_height) * scale, box_width, box_height);
    const int streaming = std::max(1, static_cast<int>(std::floor(factor / 2)));
    const auto side = [&](std::int64_t length) {
        return static_cast<std::int64_t>(
            std::ceil(static_cast<double>(length) * scale / streaming));
    };
    const std::int64_t sample_bytes =
        std::max<std::int64_t>(1, static_cast<std::int64_t>(vips_format_sizeof(header.format())));
    const std::int64_t decoded_pixels = side(width) * side(height);
    std::int64_t decoding = file_bytes + decoded_pixels * header.bands() * sample_bytes;
    if (any_framing(goals) && header.has_alpha()) {
        // Framing reads the photo put on white, a copy of it in 8-bit colour.
        decoding += decoded_pixels * 3;
    }
    switch (*format) {
        case LoadFormat::Jpeg:
            decoding += jpeg_coefficient_bytes(header);
            break;
        case LoadFormat::Png:
            if (flag(header, "interlaced")) {
                decoding += width * height * header.bands() * sample_bytes;
            }
            break;
        case LoadFormat::Webp:
            decoding += decoded_pixels * 4;
            break;
        case LoadFormat::Heif:
            break;
    }
    return BASE_BYTES + decoding + output_bytes(goals, upright_width, upright_height);
}

}  // namespace quorvel::engine
