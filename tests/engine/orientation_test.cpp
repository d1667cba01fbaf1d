#include "engine/orientation.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/picture_memory.h"
#include "support/images.h"

namespace quorvel::engine {
namespace {

// 77 x 601 numbered pixels (odd sides, more than one block of 32 each way, more rows than the
// 256 that libvips computes at once), each band offset from the others; in 16 bits every
// pixel differs, so any misplaced one shows.
vips::VImage numbered(int bands, VipsBandFormat format) {
    const vips::VImage xy = vips::VImage::xyz(77, 601);
    vips::VImage index = xy[0] + xy[1] * 77;
    vips::VImage picture = index;
    for (int band = 1; band < bands; ++band) {
        picture = picture.bandjoin(index + band * 1000);
    }
    const double most = format == VIPS_FORMAT_UCHAR ? 255 : 65535;
    picture = (picture % (most + 1)).cast(format);
    return picture.copy(vips::VImage::option()->set(
        "interpretation", bands >= 3 ? (format == VIPS_FORMAT_UCHAR ? VIPS_INTERPRETATION_sRGB
                                                                    : VIPS_INTERPRETATION_RGB16)
                                     : VIPS_INTERPRETATION_B_W));
}

// libvips' own turn of the same orientation.
vips::VImage libvips_turn(const vips::VImage& picture, int orientation) {
    vips::VImage tagged = picture.copy();
    tagged.set(VIPS_META_ORIENTATION, orientation);
    return tagged.autorot();
}

bool same_pixels(const vips::VImage& a, const vips::VImage& b) {
    return a.width() == b.width() && a.height() == b.height() && a.bands() == b.bands() &&
           (a != b).bandor().max() == 0;
}

TEST(Orientation, EveryTurnPutsEachPixelWhereLibvipsDoes) {
    struct Layout {
        int bands;
        VipsBandFormat format;
    };
    const Layout layouts[] = {{1, VIPS_FORMAT_UCHAR},
                              {3, VIPS_FORMAT_UCHAR},
                              {4, VIPS_FORMAT_UCHAR},
                              {3, VIPS_FORMAT_USHORT},
                              {5, VIPS_FORMAT_UCHAR}};  // 5 bytes a pixel: no special case
    for (const Layout& layout : layouts) {
        const vips::VImage lazy = numbered(layout.bands, layout.format);
        vips::VImage lazy_on_one_thread = lazy.copy();
        lazy_on_one_thread.set(VIPS_META_CONCURRENCY, 1);
        const vips::VImage in_memory = copy_to_memory(lazy);
        ASSERT_TRUE(is_in_memory(in_memory));
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(std::to_string(layout.bands) + " bands of " +
                         vips_enum_nick(VIPS_TYPE_BAND_FORMAT, layout.format) + ", orientation " +
                         std::to_string(orientation));
            const vips::VImage expected = libvips_turn(in_memory, orientation);
            // From a picture in memory, and from one computed as its rows are turned, on
            // libvips' threads or on this one.
            for (const vips::VImage& source : {in_memory, lazy, lazy_on_one_thread}) {
                const vips::VImage turned = turned_upright(source, orientation);
                EXPECT_TRUE(same_pixels(turned, expected));
                EXPECT_EQ(turned.get_typeof(VIPS_META_ORIENTATION), 0u);
            }
        }
    }
}

TEST(Orientation, TransposingTwiceGivesThePictureBack) {
    const vips::VImage picture = numbered(3, VIPS_FORMAT_UCHAR);
    const vips::VImage once = transposed(picture);
    EXPECT_EQ(once.width(), picture.height());
    EXPECT_EQ(once.height(), picture.width());
    EXPECT_EQ(quorvel::testing::pixel(once, 7, 3), quorvel::testing::pixel(picture, 3, 7));
    EXPECT_TRUE(same_pixels(transposed(once), picture));
}

}  // namespace
}  // namespace quorvel::engine
