/*
 * Exercises encoding to JPEG, PNG and WebP and the flattening step that comes before JPEG.
 * Generated pictures are encoded, then either decoded again and compared with the source or judged
 * by their byte size and header fields. The remaining tests look at the input image after
 * encoding, at single blended pixels and at the exception raised for an unsupported band count.
 * The tests share no state, so they can run in any order.
 */
#include "engine/encoders.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/images.h"

namespace quorvel::engine {
namespace {

using quorvel::testing::flat_image;
using quorvel::testing::gradient_image;
using quorvel::testing::pixel;
using quorvel::testing::rmse;

vips::VImage decode(const Encoding& encoding) {
    // libvips reads lazily and does not copy the buffer it is given. copy_memory forces the full
    // decode here, so damaged data throws at this point and the result no longer depends on the
    // encoding staying alive.
    return vips::VImage::new_from_buffer(encoding.data(), encoding.size(), "",
                                         vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR))
        .copy_memory();
}

TEST(Encoders, EachFormatWithItsParameters) {
    const vips::VImage picture = gradient_image(320, 240);

    const Encoding jpg = encode_image_bytes(picture, settings::OutputFormat::Jpg, 85);
    const vips::VImage jpg_back = decode(jpg);
    EXPECT_EQ(jpg_back.get_int("interlaced"), 1);  // progressive
    EXPECT_EQ(std::string(jpg_back.get_string("jpeg-chroma-subsample")), "4:2:0");
    // Huffman tables optimised: smaller than the same picture with the standard tables.
    void* plain = nullptr;
    std::size_t plain_size = 0;
    prepare_for_jpeg(picture).write_to_buffer(
        ".jpg", &plain, &plain_size,
        vips::VImage::option()
            ->set("Q", 85)
            ->set("interlace", true)
            ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
    // The buffer was allocated by libvips and belongs to the caller. Only its size is needed from
    // here on.
    g_free(plain);
    EXPECT_LT(jpg.size(), plain_size);
    // Quality matters for JPEG.
    EXPECT_LT(encode_image_bytes(picture, settings::OutputFormat::Jpg, 40).size(), jpg.size());

    const Encoding png = encode_image_bytes(picture, settings::OutputFormat::Png, 40);
    // This compares whole byte vectors, so it also requires two encodes of one picture to give
    // identical output.
    EXPECT_EQ(png, encode_image_bytes(picture, settings::OutputFormat::Png,
                                      95));      // quality plays no part
    EXPECT_EQ(rmse(decode(png), picture), 0.0);  // lossless

    const Encoding webp = encode_image_bytes(picture, settings::OutputFormat::Webp, 82);
    EXPECT_EQ(std::string(webp.begin(), webp.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(webp.begin() + 8, webp.begin() + 15), "WEBPVP8");  // lossy
    EXPECT_LT(rmse(decode(webp), picture), 0.02);
}

TEST(Encoders, TheImagePassedInIsNeverChanged) {
    // The copy gives the test its own image header, so setting metadata below does not touch an
    // image shared with others.
    vips::VImage picture = flat_image(20, 10, {10, 20, 30, 128}).copy();
    picture.set("exif-ifd0-Make", "Maker (Maker, ASCII, 6 components, 6 bytes)");
    for (const settings::OutputFormat format :
         {settings::OutputFormat::Jpg, settings::OutputFormat::Png, settings::OutputFormat::Webp}) {
        encode_image_bytes(picture, format, 80);
    }
    EXPECT_EQ(picture.bands(), 4);
    // get_typeof returns 0 when a field is absent.
    EXPECT_NE(picture.get_typeof("exif-ifd0-Make"), 0u);
}

TEST(Encoders, PrepareForJpegBlendsOverWhiteByAlpha) {
    struct Case {
        std::vector<double> colour;
        std::vector<double> expected;
    };
    // Each expected band is colour * a + 255 * (1 - a), with a = alpha / 255. For black at alpha
    // 128 that is 255 * 127 / 255 = 127.
    const Case cases[] = {
        {{200, 100, 0, 255}, {200, 100, 0}},
        {{200, 100, 0, 0}, {255, 255, 255}},
        {{0, 0, 0, 128}, {127, 127, 127}},
        {{50, 255}, {50, 50, 50}},  // grey with alpha
        {{90}, {90, 90, 90}},       // grey
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.colour));
        const vips::VImage out = prepare_for_jpeg(flat_image(4, 4, c.colour));
        // Must be fatal, because the loop below indexes three bands.
        ASSERT_EQ(out.bands(), 3);
        const std::vector<double> got = pixel(out, 1, 1);
        for (int band = 0; band < 3; ++band) {
            // One level of slack allows for rounding in the blend.
            EXPECT_NEAR(got[band], c.expected[band], 1.0);
        }
    }
}

TEST(Encoders, APictureThatCannotBePreparedForJpegFailsAndLeaksNothing) {
    // Five bands have no way to sRGB. (The saver's options, made before the picture was
    // prepared, were lost when this failed; the sanitizer build checks for leaks.)
    const vips::VImage five_bands =
        vips::VImage::black(8, 8, vips::VImage::option()->set("bands", 5));
    EXPECT_THROW(encode_image_bytes(five_bands, settings::OutputFormat::Jpg, 90), vips::VError);
}

}  // namespace
}  // namespace quorvel::engine
