#include "engine/picture_memory.h"

#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/images.h"

namespace quorvel::engine {
namespace {

// An 8-bit RGB layout of `megapixels` million pixels (3 MB a megapixel).
vips::VImage layout(double megapixels) {
    const int side = static_cast<int>(1000 * megapixels);
    return quorvel::testing::flat_image(side, 1000, {1, 2, 3});
}

const void* pixels_of(const vips::VImage& picture) {
    return VIPS_IMAGE_ADDR(picture.get_image(), 0, 0);
}

TEST(PictureMemory, APicturesBufferServesTheThreadsNextPictureOfAboutItsSize) {
    const PictureMemoryReuse reuse;
    std::optional<vips::VImage> first = new_picture_like(layout(3));  // 9 MB
    const void* buffer = pixels_of(*first);
    first.reset();

    // Less than half its size: a buffer of its own, the kept one waits for a larger picture.
    const vips::VImage small = new_picture_like(layout(1));
    EXPECT_NE(pixels_of(small), buffer);
    const vips::VImage next = new_picture_like(layout(2));
    EXPECT_EQ(pixels_of(next), buffer);
    EXPECT_EQ(next.width(), 2000);
    EXPECT_EQ(next.bands(), 3);
    EXPECT_EQ(next.interpretation(), VIPS_INTERPRETATION_sRGB);
}

TEST(PictureMemory, ABufferFreedOnAnotherThreadGoesBackToItsOwner) {
    const PictureMemoryReuse reuse;
    std::optional<vips::VImage> picture = new_picture_like(layout(3));
    const void* buffer = pixels_of(*picture);
    // The last reference goes on the other thread.
    VipsImage* last = picture->get_image();
    g_object_ref(last);
    picture.reset();
    std::thread([last] { g_object_unref(last); }).join();
    EXPECT_EQ(pixels_of(new_picture_like(layout(3))), buffer);
}

TEST(PictureMemory, PicturesMayOutliveTheReuseAndThreadsWithoutItAllocateAfresh) {
    std::optional<vips::VImage> kept;
    {
        const PictureMemoryReuse reuse;
        kept = new_picture_like(layout(3));
    }
    kept.reset();  // freed now, not kept for anyone
    const vips::VImage plain = new_picture_like(layout(3));
    EXPECT_TRUE(is_in_memory(plain));
    EXPECT_EQ(copy_to_memory(plain).get_image(), plain.get_image());
}

}  // namespace
}  // namespace quorvel::engine
