#include "engine/image.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/numbers.h"
#include "engine/decode.h"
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

}  // namespace
}  // namespace quorvel::engine
