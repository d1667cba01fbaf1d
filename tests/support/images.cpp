/*
 * Makes pictures by formula or seeded noise, writes them to files, and reads back and measures the
 * results. The makers compute in floating point, cast to 8 bits late and then set the
 * interpretation from the band count, since arithmetic alone does not settle it. save encodes
 * through libvips directly, while save_standard_image takes the engine's own encoder and file
 * writer.
 */
#include "support/images.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "engine/encoders.h"
#include "engine/output_file.h"

namespace quorvel::testing {

vips::VImage grainy_image(int width, int height, int bands, double sigma) {
    std::vector<vips::VImage> channels;
    for (int band = 0; band < bands; ++band) {
        // The band number is the seed, so grain differs between bands but repeats between runs.
        // The noise has libvips's default mean of 128 and the halved gradient less 64 adds -64 to
        // 63.5, so levels centre on 64 to 191.5.
        channels.push_back(
            vips::VImage::gaussnoise(
                width, height, vips::VImage::option()->set("sigma", sigma)->set("seed", band)) +
            gradient_image(width, height, 1) * 0.5 - 64);
    }
    return vips::VImage::bandjoin(channels)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set(
            "interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W))
        .copy_memory();
}

vips::VImage gradient_image(int width, int height, int bands) {
    const vips::VImage xy = vips::VImage::xyz(width, height);
    // Dividing by width - 1 brings the last column to exactly 255; the max avoids a division by
    // zero for a picture one pixel wide.
    const vips::VImage x = xy[0] * (255.0 / std::max(1, width - 1));
    const vips::VImage y = xy[1] * (255.0 / std::max(1, height - 1));
    std::vector<vips::VImage> channels = {x, y, (x + y) / 2, x * 0 + 255};
    // Cutting the list to size means `bands` must be 1 to 4. With four, the constant 255 is an
    // opaque alpha.
    channels.resize(static_cast<std::size_t>(bands));
    // The second of two bands is alpha, so the vertical gradient there gives way to full opacity.
    if (bands == 2) {
        channels[1] = x * 0 + 255;
    }
    vips::VImage out = vips::VImage::bandjoin(channels).cast(VIPS_FORMAT_UCHAR);
    return out.copy(vips::VImage::option()->set(
        "interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
}

vips::VImage flat_image(int width, int height, const std::vector<double>& colour) {
    // Adding a vector to the one-band black image yields one band for each of its entries.
    vips::VImage out = (vips::VImage::black(width, height) + colour).cast(VIPS_FORMAT_UCHAR);
    return out.copy(vips::VImage::option()->set(
        "interpretation", colour.size() >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
}

void save(const vips::VImage& image, const std::filesystem::path& path, const std::string& suffix) {
    const std::string format = suffix.empty() ? path.extension().string() : suffix;
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(format.c_str(), &buffer, &size);
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(size));
    // Freed before the check, so that the throw below does not leak it.
    g_free(buffer);
    if (!out) {
        throw std::runtime_error("could not write " + path.string());
    }
}

std::filesystem::path save_standard_image(const vips::VImage& image,
                                          const std::filesystem::path& output_path,
                                          settings::OutputFormat output_format, int quality) {
    return engine::write_new_file(output_path,
                                  engine::encode_image_bytes(image, output_format, quality));
}

vips::VImage read_back(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With fail_on set, a decoding error throws instead of leaving a partly filled picture.
    vips::VImage image = vips::VImage::new_from_buffer(
        bytes, "", vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR));
    // libvips decodes lazily out of `bytes`, so the pixels must be in memory before that string
    // goes away.
    return image.copy_memory();
}

std::vector<double> pixel(const vips::VImage& image, int x, int y) {
    return image.getpoint(x, y);
}

double rmse(const vips::VImage& a, const vips::VImage& b) {
    // Float keeps negative differences. The mean runs over all pixels and bands, and a constant
    // difference of 51 gives 51 / 255 = 0.2.
    const vips::VImage diff = a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT);
    return std::sqrt((diff * diff).avg()) / 255.0;
}

std::string image_mode(const vips::VImage& image) {
    const int bands = image.bands();
    const VipsInterpretation interpretation = image.interpretation();
    // Checked before the band count, because four CMYK bands would otherwise be called RGBA.
    if (interpretation == VIPS_INTERPRETATION_CMYK) {
        return bands == 5 ? "CMYKA" : "CMYK";
    }
    std::string mode;
    switch (bands) {
        case 1:
            mode = "L";
            break;
        case 2:
            mode = "LA";
            break;
        case 3:
            mode = "RGB";
            break;
        case 4:
            mode = "RGBA";
            break;
        default:
            mode = std::to_string(bands) + "-band";
            break;
    }
    // Three 16-bit bands give "RGB16", one float band "L-float".
    if (image.format() == VIPS_FORMAT_USHORT) {
        mode += "16";
    } else if (image.format() != VIPS_FORMAT_UCHAR) {
        mode += '-';
        mode += vips_enum_nick(VIPS_TYPE_BAND_FORMAT, image.format());
    }
    return mode;
}

}  // namespace quorvel::testing
