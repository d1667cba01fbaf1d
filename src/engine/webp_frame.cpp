/*
 * Decodes WebP content through libwebp into libvips pictures, optionally reduced while decoding.
 * Stills and animations have separate entry points, and each returns nothing for the other kind,
 * so a caller can try one and then the other. A still is written straight into the picture's own
 * memory; an animation's first frame goes through a libwebp buffer and is then placed on its
 * canvas. Both paths treat a scale above 1 as 1, keep each side at least one pixel and finish by
 * attaching the colour profile.
 */
#include "engine/webp_frame.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <webp/decode.h>
#include <webp/demux.h>

#include "engine/picture_memory.h"

namespace quorvel::engine {

namespace {

constexpr const char* DAMAGED_MESSAGE = "The WebP file is damaged or truncated.";
constexpr const char* NO_MEMORY_MESSAGE = "There is not enough memory to convert this image.";

// Frees the demuxer on return and on throw alike. The demuxer refers to the content's bytes
// without copying them, so the content must outlive it.
struct Demuxer {
    WebPDemuxer* demux;
    ~Demuxer() { WebPDemuxDelete(demux); }
};

// Must be declared after the Demuxer it reads from: destruction runs in reverse, and libwebp wants
// the iterator released before the demuxer is deleted.
struct FrameIterator {
    WebPIterator iter{};
    ~FrameIterator() { WebPDemuxReleaseIterator(&iter); }
};

// Owns the pixel buffer that WebPDecode allocates. The zeroed config lets the destructor run even
// when initialisation or decoding has failed.
struct DecodedFrame {
    WebPDecoderConfig config{};
    ~DecodedFrame() { WebPFreeDecBuffer(&config.output); }
};

// Canvas positions are scaled like libvips scales its own frames: rounded to the nearest.
int scaled(int value, double scale) {
    return static_cast<int>(std::lround(value * scale));
}

// The file's colour profile, if it has one, joins the picture.
vips::VImage with_profile(vips::VImage picture, WebPDemuxer* demux) {
    WebPChunkIterator profile{};
    if (WebPDemuxGetChunk(demux, "ICCP", 1, &profile)) {
        // The metadata goes on a copy, because setting it on a shared image would change it for
        // every other holder. The profile bytes are duplicated too, since the chunk points into
        // the file's content.
        picture = picture.copy();
        vips_image_set_blob_copy(picture.get_image(), VIPS_META_ICC_NAME, profile.chunk.bytes,
                                 profile.chunk.size);
        WebPDemuxReleaseChunkIterator(&profile);
    }
    return picture;
}

}  // namespace

std::optional<vips::VImage> decode_still_webp(std::span<const unsigned char> content, double scale,
                                              bool second_thread) {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(content.data(), content.size(), &features) != VP8_STATUS_OK ||
        features.has_animation || features.width <= 0 || features.height <= 0) {
        return std::nullopt;
    }
    scale = std::min(scale, 1.0);
    // A 3000 x 1 picture at scale 0.25 becomes 750 x 1; without the floor its height would round
    // to 0.
    const int width = std::max(1, scaled(features.width, scale));
    const int height = std::max(1, scaled(features.height, scale));
    const int bands = features.has_alpha ? 4 : 3;

    // This image carries only the size and format for new_picture_like to follow; no pixels are
    // written to it.
    vips::VImage layout(vips_image_new());
    vips_image_init_fields(layout.get_image(), width, height, bands, VIPS_FORMAT_UCHAR,
                           VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
    vips::VImage picture = new_picture_like(layout);
    VipsImage* pixels = picture.get_image();
    WebPDecoderConfig config{};
    if (!WebPInitDecoderConfig(&config)) {
        throw std::runtime_error(DAMAGED_MESSAGE);
    }
    config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
    // libwebp writes into the picture's memory instead of allocating its own output. The stride
    // and total size must describe that memory exactly, and the colour space must match the band
    // count chosen above.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = VIPS_IMAGE_ADDR(pixels, 0, 0);
    config.output.u.RGBA.stride = static_cast<int>(VIPS_IMAGE_SIZEOF_LINE(pixels));
    config.output.u.RGBA.size = VIPS_IMAGE_SIZEOF_IMAGE(pixels);
    config.options.use_threads = second_thread ? 1 : 0;
    if (width != features.width || height != features.height) {
        config.options.use_scaling = 1;
        config.options.scaled_width = width;
        config.options.scaled_height = height;
    }
    const VP8StatusCode status = WebPDecode(content.data(), content.size(), &config);
    // Runs before the status checks so that a throw leaks nothing. The external pixels are left
    // alone, because libwebp does not own them.
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_OUT_OF_MEMORY) {
        throw std::runtime_error(NO_MEMORY_MESSAGE);
    }
    if (status != VP8_STATUS_OK) {
        throw std::runtime_error(DAMAGED_MESSAGE);
    }
    // The pixels are already complete here, so content the demuxer cannot parse merely loses its
    // profile and is not an error.
    const WebPData data{content.data(), content.size()};
    const Demuxer demuxer{WebPDemux(&data)};
    return demuxer.demux != nullptr ? with_profile(picture, demuxer.demux) : picture;
}

std::optional<vips::VImage> first_animation_frame(std::span<const unsigned char> content,
                                                  double scale) {
    const WebPData data{content.data(), content.size()};
    const Demuxer demuxer{WebPDemux(&data)};
    if (demuxer.demux == nullptr ||
        (WebPDemuxGetI(demuxer.demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) == 0) {
        return std::nullopt;
    }
    const int canvas_width = static_cast<int>(WebPDemuxGetI(demuxer.demux, WEBP_FF_CANVAS_WIDTH));
    const int canvas_height = static_cast<int>(WebPDemuxGetI(demuxer.demux, WEBP_FF_CANVAS_HEIGHT));
    FrameIterator frame;
    // Frame numbers start at 1; asking for 0 would give the last frame.
    if (!WebPDemuxGetFrame(demuxer.demux, 1, &frame.iter) || canvas_width <= 0 ||
        canvas_height <= 0) {
        throw std::runtime_error(DAMAGED_MESSAGE);
    }
    const WebPIterator& iter = frame.iter;

    scale = std::min(scale, 1.0);
    const int width = std::max(1, scaled(canvas_width, scale));
    const int height = std::max(1, scaled(canvas_height, scale));
    // Rounding could push a frame at the far edge off the canvas. At scale 0.01 a 1000 pixel
    // canvas is 10 wide, and a 4 pixel frame at offset 996 rounds to position 10 and width 0; the
    // limits make these 9 and 1. Keeping left below width also leaves the clamp that follows a
    // valid range.
    const int left = std::min(scaled(iter.x_offset, scale), width - 1);
    const int top = std::min(scaled(iter.y_offset, scale), height - 1);
    const int frame_width = std::clamp(scaled(iter.width, scale), 1, width - left);
    const int frame_height = std::clamp(scaled(iter.height, scale), 1, height - top);

    DecodedFrame decoded;
    if (!WebPInitDecoderConfig(&decoded.config)) {
        throw std::runtime_error(DAMAGED_MESSAGE);
    }
    decoded.config.output.colorspace = MODE_RGBA;
    // The comparison is with the frame's own size, not the canvas, because the fragment holds just
    // the frame.
    if (frame_width != iter.width || frame_height != iter.height) {
        decoded.config.options.use_scaling = 1;
        decoded.config.options.scaled_width = frame_width;
        decoded.config.options.scaled_height = frame_height;
    }
    if (WebPDecode(iter.fragment.bytes, iter.fragment.size, &decoded.config) != VP8_STATUS_OK) {
        throw std::runtime_error(DAMAGED_MESSAGE);
    }
    const WebPRGBABuffer& rgba = decoded.config.output.u.RGBA;
    const std::size_t row_bytes = static_cast<std::size_t>(frame_width) * 4;
    VipsImage* pixels = vips_image_new_memory();
    vips_image_init_fields(pixels, frame_width, frame_height, 4, VIPS_FORMAT_UCHAR,
                           VIPS_CODING_NONE, VIPS_INTERPRETATION_sRGB, 1.0, 1.0);
    // Takes over the reference before the memory is prepared, so a failure there releases the
    // image.
    vips::VImage picture(pixels);
    if (vips_image_write_prepare(pixels) != 0) {
        throw vips::VError();
    }
    // Rows are copied one by one because the stride of libwebp's buffer may be larger than the
    // row. After this the picture no longer depends on the decoded buffer, which is freed on
    // return.
    for (int y = 0; y < frame_height; ++y) {
        std::copy_n(rgba.rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(rgba.stride),
                    row_bytes, VIPS_IMAGE_ADDR(pixels, 0, y));
    }

    // Compared after scaling. A partial frame keeps its alpha band even when it is opaque itself,
    // because the canvas around it is filled with transparent pixels.
    const bool covers_canvas =
        left == 0 && top == 0 && frame_width == width && frame_height == height;
    if (!covers_canvas) {
        picture = picture.embed(left, top, width, height,
                                vips::VImage::option()
                                    ->set("extend", VIPS_EXTEND_BACKGROUND)
                                    ->set("background", std::vector<double>{0, 0, 0, 0}));
    } else if (!iter.has_alpha) {
        // The decoder was asked for RGBA, but here the fourth band is opaque throughout and can be
        // dropped.
        picture = picture.extract_band(0, vips::VImage::option()->set("n", 3));
    }

    return with_profile(picture, demuxer.demux);
}

}  // namespace quorvel::engine
