#include "engine/jpeg_read.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/image.h"
#include "engine/jpeg_check.h"
#include "support/images.h"

namespace quorvel::engine {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes encoded(const vips::VImage& image, const std::string& format) {
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(format.c_str(), &buffer, &size);
    Bytes bytes(static_cast<unsigned char*>(buffer), static_cast<unsigned char*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

vips::VImage libvips_header(const Bytes& jpeg, int shrink) {
    return vips::VImage::new_from_buffer(
        jpeg.data(), jpeg.size(), "",
        vips::VImage::option()->set("shrink", shrink)->set("access", VIPS_ACCESS_SEQUENTIAL));
}

// Every row in order, in strips, as the decode asks for them.
vips::VImage read_in_strips(const vips::VImage& image, int rows) {
    vips::VImage out = vips::VImage::black(image.width(), image.height(),
                                           vips::VImage::option()->set("bands", image.bands()))
                           .cast(VIPS_FORMAT_UCHAR)
                           .copy_memory();
    VipsRegion* region = vips_region_new(image.get_image());
    for (int top = 0; top < image.height(); top += rows) {
        VipsRect strip{0, top, image.width(), std::min(rows, image.height() - top)};
        if (vips_region_prepare(region, &strip) != 0) {
            g_object_unref(region);
            throw vips::VError();
        }
        for (int y = top; y < top + strip.height; ++y) {
            std::memcpy(VIPS_IMAGE_ADDR(out.get_image(), 0, y), VIPS_REGION_ADDR(region, 0, y),
                        VIPS_IMAGE_SIZEOF_LINE(out.get_image()));
        }
    }
    g_object_unref(region);
    return out;
}

vips::VImage grainy(int width, int height, int bands) {
    return quorvel::testing::grainy_image(width, height, bands, 20);
}

// libjpeg read here gives libvips' own pixels and fields at every scale, for every kind of
// picture it takes, and knows the picture whole when its data ends with the last block.
TEST(OneScanJpeg, GivesLibvipsPixelsAndKnowsAWholePicture) {
    struct Case {
        const char* what;
        int bands;
        std::string format;
    };
    const Case cases[] = {
        {"4:2:0", 3, ".jpg[Q=92]"},
        {"4:4:4 with restart markers", 3, ".jpg[Q=90,subsample_mode=off,restart_interval=3]"},
        {"grey", 1, ".jpg[Q=85]"},
    };
    for (const Case& c : cases) {
        vips::VImage picture = grainy(803, 611, c.bands);
        picture.set(VIPS_META_ORIENTATION, 6);
        const Bytes jpeg = encoded(picture, c.format);
        for (const int shrink : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::string(c.what) + ", 1/" + std::to_string(shrink));
            const vips::VImage header = libvips_header(jpeg, shrink);
            const std::optional<OneScanJpeg> read = OneScanJpeg::open(jpeg, header, shrink);
            ASSERT_TRUE(read.has_value());
            EXPECT_FALSE(read->read_whole());
            const vips::VImage ours = read_in_strips(read->image(), 16);
            EXPECT_TRUE(read->read_whole());
            const vips::VImage theirs = libvips_header(jpeg, shrink).copy_memory();
            ASSERT_EQ(ours.width(), theirs.width());
            ASSERT_EQ(ours.height(), theirs.height());
            ASSERT_EQ(ours.bands(), theirs.bands());
            EXPECT_EQ((ours - theirs).abs().max(), 0);
            EXPECT_EQ(read->image().interpretation(), theirs.interpretation());
            EXPECT_EQ(read->image().get_int(VIPS_META_ORIENTATION), 6);
        }
    }
}

// A picture known whole here is one that the check of the whole stream finds whole: bytes
// after the last block, damage inside the data and a cut each leave the verdict to it or agree
// with it.
TEST(OneScanJpeg, KnowsAPictureWholeOnlyWhereTheCheckFindsItWhole) {
    const Bytes whole = encoded(grainy(320, 240, 3), ".jpg[Q=90]");
    ASSERT_EQ(whole[whole.size() - 2], 0xFF);
    ASSERT_EQ(whole[whole.size() - 1], 0xD9);
    std::vector<Bytes> variants;
    Bytes junk = whole;
    junk.insert(junk.end() - 2, {0x12, 0x34, 0x56});
    variants.push_back(junk);
    Bytes scan_goes_on = whole;  // a stuffed byte after the last block: scan data
    scan_goes_on.insert(scan_goes_on.end() - 2, {0xFF, 0x00, 0x33});
    variants.push_back(scan_goes_on);
    for (std::size_t at = whole.size() / 3; at + 2 < whole.size(); at += whole.size() / 17) {
        Bytes flipped = whole;
        flipped[at] ^= 0x5A;
        variants.push_back(flipped);
        variants.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(at));
    }
    int known_whole = 0;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        SCOPED_TRACE("variant " + std::to_string(i));
        const Bytes& variant = variants[i];
        const std::optional<OneScanJpeg> read =
            OneScanJpeg::open(variant, libvips_header(variant, 1), 1);
        ASSERT_TRUE(read.has_value());
        try {
            read_in_strips(read->image(), 16);
        } catch (const vips::VError&) {
            // stopped at the strip after a warning
        }
        if (read->read_whole()) {
            ++known_whole;
            EXPECT_EQ(find_jpeg_damage(variant), std::nullopt);
        }
    }
    EXPECT_GT(known_whole, 0);
    EXPECT_LT(known_whole, static_cast<int>(variants.size()) / 2);
}

// Pictures of other kinds are left to libvips.
TEST(OneScanJpeg, LeavesProgressiveAndCmykPicturesToLibvips) {
    const Bytes progressive = encoded(grainy(320, 240, 3), ".jpg[Q=90,interlace]");
    EXPECT_FALSE(OneScanJpeg::open(progressive, libvips_header(progressive, 1), 1).has_value());
    const vips::VImage cmyk =
        grainy(64, 48, 3)
            .bandjoin(grainy(64, 48, 1))
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
    const Bytes four = encoded(cmyk, ".jpg[Q=90]");
    EXPECT_FALSE(OneScanJpeg::open(four, libvips_header(four, 1), 1).has_value());
}

}  // namespace
}  // namespace quorvel::engine
