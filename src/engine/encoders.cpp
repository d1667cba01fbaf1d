#include "engine/encoders.h"

#include <cstddef>
#include <span>
#include <stdexcept>
#include <string>

#include <glib.h>

#include "engine/decode.h"
#include "engine/image.h"
#include "engine/picture_memory.h"
#include "engine/png_writer.h"
#include "engine/webp_writer.h"

namespace quorvel::engine {

namespace {

// Personal metadata (camera serials, GPS, XMP, IPTC) never leaves the machine inside an
// output: the fields are removed from the image itself, besides asking the saver to strip.
vips::VImage without_metadata(const vips::VImage& image) {
    vips::VImage out = image.copy();
    char** fields = vips_image_get_fields(out.get_image());
    for (char** field = fields; *field; ++field) {
        const std::string_view name = *field;
        if (name == VIPS_META_EXIF_NAME || name == VIPS_META_XMP_NAME ||
            name == VIPS_META_IPTC_NAME || name == VIPS_META_ICC_NAME ||
            name == VIPS_META_PHOTOSHOP_NAME || name == VIPS_META_ORIENTATION ||
            name.starts_with("exif-") || name.starts_with("png-comment-") ||
            name == KEY_COLOUR_ALPHA_FIELD) {
            out.remove(*field);
        }
    }
    g_strfreev(fields);
    return out;
}

Encoding to_encoding(void* buffer, std::size_t size) {
    Encoding encoding(static_cast<unsigned char*>(buffer),
                      static_cast<unsigned char*>(buffer) + size);
    g_free(buffer);
    return encoding;
}

Encoding save_to_buffer(const vips::VImage& image, const char* suffix, vips::VOption* options) {
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(suffix, &buffer, &size, options->set("strip", true));
    return to_encoding(buffer, size);
}

// The picture's pixels in one packed buffer, computed now (on libvips' threads).
struct MemoryPixels {
    vips::VImage memory;
    std::span<const unsigned char> bytes;
};

MemoryPixels memory_pixels(const vips::VImage& image) {
    vips::VImage memory = copy_to_memory(image);
    const auto* data = static_cast<const unsigned char*>(memory.data());
    const std::size_t size = static_cast<std::size_t>(memory.width()) * memory.height() *
                             static_cast<std::size_t>(memory.bands());
    return MemoryPixels{memory, std::span<const unsigned char>(data, size)};
}

}  // namespace

vips::VImage prepare_for_jpeg(const vips::VImage& image) {
    vips::VImage picture = is_web_ready(image) ? image : to_web_colour(image);
    const bool key_colour_only = picture.get_typeof(KEY_COLOUR_ALPHA_FIELD) != 0;
    if (picture.has_alpha() && !key_colour_only) {
        picture = to_rgba(picture).flatten(
            vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
        return picture.cast(VIPS_FORMAT_UCHAR);
    }
    if (picture.has_alpha()) {
        // A transparent key colour has no say in a JPEG: its pixels keep their colour.
        picture = picture.extract_band(0, vips::VImage::option()->set("n", picture.bands() - 1));
    }
    if (picture.bands() < 3) {
        picture = picture.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    return picture;
}

Encoding encode_image_bytes(const vips::VImage& image, settings::OutputFormat output_format,
                            int quality) {
    if (output_format == settings::OutputFormat::Jpg) {
        // libjpeg's limit, told in words of our own (libvips' text could be another picture's).
        constexpr int most_jpeg_side = 65500;
        if (image.width() > most_jpeg_side || image.height() > most_jpeg_side) {
            throw std::runtime_error(
                "The picture is too large for JPEG: at most 65500 pixels a side.");
        }
        // Prepared before the saver's options are made: a failure here would leak them.
        const vips::VImage prepared = without_metadata(prepare_for_jpeg(image));
        return save_to_buffer(prepared, ".jpg",
                              vips::VImage::option()
                                  ->set("Q", quality)
                                  ->set("optimize_coding", true)
                                  ->set("interlace", true)
                                  ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
    }
    // Both writers take the pixels as they are and write no metadata at all.
    vips::VImage picture = image;
    const bool png = output_format == settings::OutputFormat::Png;
    if (!is_web_ready(picture) || (!png && picture.bands() < 3)) {
        picture = to_rgba(picture);
    }
    const MemoryPixels pixels = memory_pixels(picture);
    if (png) {
        PngWriterOptions options;
        // A picture converted beside others carries its share of the cores.
        if (picture.get_typeof(VIPS_META_CONCURRENCY) != 0) {
            options.threads = picture.get_int(VIPS_META_CONCURRENCY);
        }
        return encode_png(pixels.bytes, picture.width(), picture.height(), picture.bands(),
                          options);
    }
    return encode_webp(pixels.bytes, picture.width(), picture.height(), picture.bands(), quality);
}

}  // namespace quorvel::engine
