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

TEST(PictureMemory, TheThreadsNextPictureTakesTheSmallestKeptBufferItFits) {
    const PictureMemoryReuse reuse;
    std::optional<vips::VImage> large = new_picture_like(layout(3));  // 9 MB
    std::optional<vips::VImage> small = new_picture_like(layout(2));  // 6 MB
    const void* large_buffer = pixels_of(*large);
    const void* small_buffer = pixels_of(*small);
    large.reset();
    small.reset();

    // A 1.5 megapixel picture needs 4.5 MB, so the 6 MB and the 9 MB buffer would both do; the
    // smaller has to go first.
    const vips::VImage first = new_picture_like(layout(1.5));
    EXPECT_EQ(pixels_of(first), small_buffer);
    const vips::VImage second = new_picture_like(layout(1.5));
    EXPECT_EQ(pixels_of(second), large_buffer);
    const vips::VImage third = new_picture_like(layout(1.5));  // none left: a buffer of its own
    EXPECT_NE(pixels_of(third), large_buffer);
    EXPECT_NE(pixels_of(third), small_buffer);
    EXPECT_EQ(first.width(), 1500);
    EXPECT_EQ(first.bands(), 3);
    EXPECT_EQ(first.interpretation(), VIPS_INTERPRETATION_sRGB);
}

// A thread keeps no more than it was given: the oldest buffers make room, and one larger than
// the whole allowance goes straight back.
TEST(PictureMemory, KeptBuffersStayWithinTheThreadsAllowance) {
    constexpr std::size_t MB = std::size_t{1} << 20;
    struct Case {
        std::size_t most_bytes;
        std::size_t kept;
    };
    const Case cases[] = {
        {KEPT_BYTES_MOST, 15'000'000},  // 9 MB and 6 MB
        {10 * MB, 6'000'000},           // the 9 MB buffer made room for the 6 MB one
        {5 * MB, 0},                    // neither fits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.most_bytes);
        const PictureMemoryReuse reuse(c.most_bytes);
        std::optional<vips::VImage> large = new_picture_like(layout(3));
        std::optional<vips::VImage> small = new_picture_like(layout(2));
        EXPECT_EQ(reuse.kept_bytes(), 0u);
        large.reset();
        small.reset();
        EXPECT_EQ(reuse.kept_bytes(), c.kept);
        reuse.release_kept();
        EXPECT_EQ(reuse.kept_bytes(), 0u);
    }
}

TEST(PictureMemory, ABufferFreedOnAnotherThreadGoesBackToItsOwner) {
    const PictureMemoryReuse reuse;
    std::optional<vips::VImage> picture = new_picture_like(layout(3));
    const void* buffer = pixels_of(*picture);
    // The last reference goes on the other thread.
    VipsImage* last = picture->get_image();
    // The extra reference keeps the image alive through picture.reset(), so the unref in the
    // thread is the one that frees it.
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
    // Pixels already in memory are not copied again: the same image has to come back.
    EXPECT_EQ(copy_to_memory(plain).get_image(), plain.get_image());
}

}  // namespace
}  // namespace quorvel::engine
