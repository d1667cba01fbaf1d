#include "engine/image.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <lcms2.h>

#include "base/numbers.h"
#include "engine/decode.h"
#include "engine/orientation.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::corpus_dir;
using quorvel::testing::rmse;

TEST(Image, ScalingOnLoadMatchesAFullSizeLanczosResize) {
    const fs::path corpus = corpus_dir();
    if (corpus.empty()) {
        GTEST_SKIP() << "no corpus";
    }
    // Real camera photos, each more than three times as wide as the box, so the decoder halves
    // them.
    const char* photos[] = {"orientation/exif-samples_canon_hdr_NO.jpg",
                            "orientation/recurser_Landscape_1.jpg"};
    for (const char* photo : photos) {
        SCOPED_TRACE(photo);
        const fs::path input = corpus / photo;
        const DecodedImage full = load_upright_image(input);
        const int width = full.upright_width * 3 / 10;
        const int height = static_cast<int>(base::round_half_even(full.upright_height * 0.3));
        const DecodedImage fast = load_upright_image(input, DecodeOptions{width, 0});
        ASSERT_LT(fast.image.width(), full.image.width());
        const vips::VImage ours = resize_exact(fast.image, width, height);
        const vips::VImage pure =
            full.image.resize(static_cast<double>(width) / full.image.width(),
                              vips::VImage::option()
                                  ->set("vscale", static_cast<double>(height) / full.image.height())
                                  ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                  ->set("gap", 0.0));
        EXPECT_LT(rmse(ours, pure), 0.01);
    }
}

// Fine detail in every band: grain over a gradient, like a photo's, kept clear of black and
// white (where each pass of a resize cuts its ringing off, so that the order of the passes
// shows).
vips::VImage detailed(int width, int height, int bands) {
    return quorvel::testing::grainy_image(width, height, bands, 12);
}

struct Difference {
    double largest;
    double mean;
};

Difference difference(const vips::VImage& a, const vips::VImage& b) {
    const vips::VImage diff = (a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT)).abs();
    return {diff.max(), diff.avg()};
}

// An 8-bit picture without alpha has its width reduced as the height of the picture turned on
// its diagonal (libvips' vector code): the same size and, within a few levels, the same
// pixels as libvips' own resize.
TEST(Image, ResizingEightBitPicturesKeepsLibvipsPixels) {
    struct Case {
        int bands, width, height, to_width, to_height;
    };
    const Case cases[] = {
        {3, 2000, 1500, 1600, 1200},  // a phone photo halved on load, to 1600
        {3, 1001, 733, 400, 293},     // past four times: a box shrink first
        {1, 900, 600, 900, 401},      // the height alone
        {1, 900, 600, 333, 600},      // the width alone
        {4, 640, 480, 300, 225},      // CMYK's four bands, none of them alpha
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                     std::to_string(c.to_width) + "x" + std::to_string(c.to_height));
        vips::VImage picture = detailed(c.width, c.height, c.bands);
        if (c.bands == 4) {
            picture = picture.copy(
                vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK));
        }
        const vips::VImage ours = resize_exact(picture, c.to_width, c.to_height);
        const vips::VImage theirs =
            picture.resize(static_cast<double>(c.to_width) / c.width,
                           vips::VImage::option()
                               ->set("vscale", static_cast<double>(c.to_height) / c.height)
                               ->set("kernel", VIPS_KERNEL_LANCZOS3));
        ASSERT_EQ(ours.width(), c.to_width);
        ASSERT_EQ(ours.height(), c.to_height);
        ASSERT_EQ(ours.bands(), c.bands);
        const Difference d = difference(ours, theirs);
        EXPECT_LE(d.largest, 3);
        EXPECT_LT(d.mean, 0.5);
    }
}

// A picture stored turned comes out the same whether it is turned first and resized or resized
// with the turn between its two reductions.
TEST(Image, ResizingAStoredTurnedPictureMatchesTurningItFirst) {
    const vips::VImage stored = detailed(600, 450, 3);
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const bool swaps = orientation >= 5;
        const int width = swaps ? 350 : 500;  // upright 450 or 600 wide
        const int height = swaps ? 467 : 375;
        const vips::VImage ours = resize_upright(stored, orientation, width, height);
        const vips::VImage expected =
            resize_exact(turned_upright(stored, orientation), width, height);
        ASSERT_EQ(ours.width(), width);
        ASSERT_EQ(ours.height(), height);
        const Difference d = difference(ours, expected);
        EXPECT_LE(d.largest, 3);
        EXPECT_LT(d.mean, 0.5);
    }
}

// A resized picture has the same pixels whatever the number of threads it may use: one thread
// computes the reduced rows itself, several hand them on from libvips' workers, and the rows of
// libvips' reduction depend on where each request for them begins.
TEST(Image, AResizedPictureIsTheSameOnOneThreadAndOnSeveral) {
    struct Case {
        int width, height, orientation, to_width, to_height;
    };
    const Case cases[] = {
        {3807, 1741, 1, 1600, 732},   // the wallpaper that came out two ways
        {4000, 3000, 1, 1600, 1200},  // a phone photo, after the box shrink of four
        {3000, 4000, 6, 1600, 1200},  // stored turned: the quarter turn between the reductions
        {2000, 1500, 8, 900, 1200},  {1001, 733, 3, 999, 731},  // barely reduced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " turned " +
                     std::to_string(c.orientation));
        const vips::VImage stored = detailed(c.width, c.height, 3);
        std::vector<vips::VImage> results;
        for (const int threads : {1, 4}) {
            vips::VImage picture = stored.copy();
            set_thread_limit(picture, threads);
            results.push_back(
                resize_upright(picture, c.orientation, c.to_width, c.to_height).copy_memory());
        }
        ASSERT_EQ(results[0].width(), c.to_width);
        ASSERT_EQ(results[0].height(), c.to_height);
        EXPECT_EQ(difference(results[0], results[1]).largest, 0);
    }
}

TEST(Image, AnAlphaBandIsOpaqueOnlyWhenEveryPixelIs) {
    using quorvel::testing::flat_image;
    const vips::VImage opaque = flat_image(50, 40, {10, 20, 30, 255});
    const vips::VImage one_pixel_less = opaque.insert(flat_image(1, 1, {10, 20, 30, 254}), 49, 39);
    const vips::VImage deep =
        (flat_image(8, 8, {1, 2, 3, 255}).cast(VIPS_FORMAT_USHORT) * 257)
            .cast(VIPS_FORMAT_USHORT)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    struct Case {
        const char* name;
        vips::VImage picture;
        bool opaque;
    };
    const Case cases[] = {
        {"RGBA all 255", opaque, true},
        {"one pixel at 254", one_pixel_less, false},
        {"grey and alpha", flat_image(5, 5, {9, 255}), true},
        {"16-bit at 65535", deep, true},
        {"no alpha at all", flat_image(5, 5, {9, 9, 9}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(alpha_is_opaque(c.picture), c.opaque);
    }
    const vips::VImage colour = without_alpha(opaque);
    EXPECT_EQ(colour.bands(), 3);
    EXPECT_EQ(quorvel::testing::pixel(colour, 3, 3), (std::vector<double>{10, 20, 30}));
}

// An ICC profile made by lcms: grey with sRGB's curve, or Display P3's primaries.
std::vector<unsigned char> made_profile(bool grey) {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = nullptr;
    if (grey) {
        profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    } else {
        const cmsCIExyY white{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries{
            {0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
        cmsToneCurve* curves[3] = {curve, curve, curve};
        profile = cmsCreateRGBProfile(&white, &primaries, curves);
    }
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<unsigned char> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(curve);
    return bytes;
}

TEST(Image, AProfileOfOtherColoursThanThePictureIsIgnoredAsViewersIgnoreIt) {
    const vips::VImage colour = quorvel::testing::flat_image(8, 8, {200, 100, 50});
    struct Case {
        const char* what;
        bool grey_profile;
        bool unchanged;
    };
    const Case cases[] = {
        {"a grey profile on a colour picture", true, true},
        {"a wide-gamut colour profile", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vips::VImage tagged = colour.copy();
        const std::vector<unsigned char> profile = made_profile(c.grey_profile);
        vips_image_set_blob_copy(tagged.get_image(), VIPS_META_ICC_NAME, profile.data(),
                                 profile.size());
        const std::vector<double> shown = to_web_colour(tagged).getpoint(4, 4);
        ASSERT_EQ(shown.size(), 3U);
        EXPECT_EQ(shown == std::vector<double>({200, 100, 50}), c.unchanged);
    }
}

}  // namespace
}  // namespace quorvel::engine
