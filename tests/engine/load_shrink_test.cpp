/*
 * Tests how far a picture may be scaled down while it is decoded before the final resize. The
 * first test checks choose_load_shrink as plain arithmetic on sizes. The second takes encoded
 * bytes, decodes them once in full and once for a target width, brings both to the same size with
 * resize_exact and compares them by PSNR. It needs the picture corpus and is skipped without it,
 * so the table alone guards the choice there.
 */
#include "engine/load_shrink.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/numbers.h"
#include "engine/decode.h"
#include "engine/image.h"
#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::corpus_dir;

TEST(LoadShrink, KeepsAFaithfulMarginAboveTheBox) {
    // The stored sides are those in the file and the upright ones those after the EXIF turn.
    // Divisibility is judged on the stored sides, the ratio to the box on the upright ones. A box
    // side of 0 sets no limit.
    struct Case {
        LoadFormat format;
        int stored_width, stored_height, upright_width, upright_height, box_width, box_height;
        // A divisor for JPEG, while webp_scale is a multiplier; 1 and 1.0 mean a full-size decode.
        int jpeg_shrink;
        double webp_scale;
    };
    // For 4032 into 1600 the ratio is 2.52, so halving leaves 2016 pixels, 1.26 times the box, for
    // Lanczos; 4000 into 1600 is 2.5 and stays whole. 8000 x 6004 into 500 takes 4, as 6004 / 8 is
    // not whole. 8000 x 40 also takes 4, as 40 / 8 would leave 5 rows. WebP decodes to three times
    // the box: 3 x 1600 / 6400 = 0.75, and 4096 is already below 4800.
    const Case cases[] = {
        // Exact factors: a whole shrink would leave no Lanczos step at all.
        {LoadFormat::Jpeg, 4800, 2156, 4800, 2156, 1200, 0, 2, 1.0},
        {LoadFormat::Jpeg, 3200, 2156, 3200, 2156, 1600, 0, 1, 1.0},
        {LoadFormat::Jpeg, 6400, 2156, 6400, 2156, 1600, 0, 2, 1.0},
        {LoadFormat::Jpeg, 5120, 2880, 5120, 2880, 1600, 0, 2, 1.0},
        {LoadFormat::Jpeg, 3840, 2160, 2160, 3840, 1600, 0, 1, 1.0},  // turned by EXIF
        {LoadFormat::Jpeg, 12000, 9000, 12000, 9000, 1000, 0, 8, 1.0},
        {LoadFormat::Jpeg, 9000, 4000, 9000, 4000, 6000, 0, 1, 1.0},
        // Phone photos: halved from 2.51 times the box on.
        {LoadFormat::Jpeg, 4000, 3000, 4000, 3000, 2000, 0, 1, 1.0},
        {LoadFormat::Jpeg, 4000, 3000, 4000, 3000, 1600, 0, 1, 1.0},
        {LoadFormat::Jpeg, 4032, 3024, 4032, 3024, 1600, 0, 2, 1.0},
        {LoadFormat::Jpeg, 4000, 3000, 4000, 3000, 1000, 0, 2, 1.0},
        {LoadFormat::Jpeg, 4000, 3000, 3000, 4000, 1600, 0, 1, 1.0},  // turned by EXIF
        {LoadFormat::Jpeg, 4000, 3000, 4000, 3000, 300, 0, 8, 1.0},
        // Only by a factor that divides both stored sides.
        {LoadFormat::Jpeg, 4001, 3000, 4001, 3000, 1600, 0, 1, 1.0},
        {LoadFormat::Jpeg, 4000, 3001, 4000, 3001, 1000, 0, 1, 1.0},
        {LoadFormat::Jpeg, 8000, 6004, 8000, 6004, 500, 0, 4, 1.0},
        {LoadFormat::Jpeg, 2000, 4000, 2000, 4000, 1600, 1600, 1, 1.0},  // square: the height
        {LoadFormat::Jpeg, 4000, 8000, 4000, 8000, 1600, 1600, 2, 1.0},
        {LoadFormat::Jpeg, 8000, 40, 8000, 40, 300, 0, 4, 1.0},    // the short side keeps 8 pixels
        {LoadFormat::Jpeg, 1000, 1000, 1000, 1000, 0, 0, 1, 1.0},  // no box
        {LoadFormat::Webp, 4096, 4096, 4096, 4096, 1600, 0, 1, 1.0},
        {LoadFormat::Webp, 11158, 2156, 11158, 2156, 1600, 0, 1, 3.0 * 1600 / 11158},
        {LoadFormat::Webp, 6400, 2156, 6400, 2156, 1600, 0, 1, 0.75},
        {LoadFormat::Png, 11158, 2156, 11158, 2156, 1600, 0, 1, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.upright_width) + "x" + std::to_string(c.upright_height) +
                     " into " + std::to_string(c.box_width) + "x" + std::to_string(c.box_height));
        const LoadShrink shrink =
            choose_load_shrink(c.format, c.stored_width, c.stored_height, c.upright_width,
                               c.upright_height, c.box_width, c.box_height);
        EXPECT_EQ(shrink.jpeg_shrink, c.jpeg_shrink);
        // The expected scale is worked out in the row itself, so the comparison allows for the
        // last bits of rounding.
        EXPECT_DOUBLE_EQ(shrink.webp_scale, c.webp_scale);
    }
}

// The suffix picks the format and carries the save options in brackets. libvips allocates the
// buffer and leaves it to the caller, so it is copied into the vector first and then released with
// g_free.
std::vector<unsigned char> encoded(const vips::VImage& image, const char* suffix) {
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(suffix, &buffer, &size);
    std::vector<unsigned char> out(static_cast<unsigned char*>(buffer),
                                   static_cast<unsigned char*>(buffer) + size);
    g_free(buffer);
    return out;
}

std::vector<unsigned char> file_bytes(const fs::path& path) {
    const std::string bytes = quorvel::testing::read_bytes(path);
    // The iterators do not convert to unsigned char, so the braces choose the range constructor
    // and not a list of two elements.
    return {bytes.begin(), bytes.end()};
}

// Takes the mean squared difference over all pixels and bands: about 8.19 gives 10 x log10(65025 /
// 8.19) = 39 dB. Identical pictures divide by zero and score infinity, which still passes. Both
// must have the same size, because libvips pads the smaller one with zeros.
double psnr(const vips::VImage& a, const vips::VImage& b) {
    const vips::VImage diff = a.cast(VIPS_FORMAT_FLOAT) - b.cast(VIPS_FORMAT_FLOAT);
    return 10.0 * std::log10(255.0 * 255.0 / (diff * diff).avg());
}

// Every picture fitted to a width through the decoder's scaling and Lanczos-3 scores at least
// 39 dB against a full-size decode and Lanczos-3 resize of the same file. The run prints the
// table.
TEST(LoadShrink, ScaledDecodingScoresAtLeast39DbAgainstFullSizeLanczos) {
    const fs::path corpus = corpus_dir();
    if (corpus.empty()) {
        GTEST_SKIP() << "no corpus";
    }
    struct Source {
        std::string name;
        // Kept encoded, because the scaling under test happens inside the decoder.
        std::vector<unsigned char> bytes;
        std::vector<int> widths;
    };
    std::vector<Source> sources;
    // A detailed 11158 x 2156 landscape photo, cut to the widths of exact factors and stored
    // as a good JPEG and WebP.
    const vips::VImage bryce =
        load_upright_image(corpus / "webp/libwebp-test-data/bryce.webp").image.copy_memory();
    for (const int width : {6400, 4800, 3200}) {
        // Cut from the right end: for 6400 the crop starts at 11158 - 6400 = 4758. Against 1600
        // and 1200 the cuts give the exact ratios 4 and 2 as well as 3.
        const vips::VImage cut = bryce.crop(bryce.width() - width, 0, width, bryce.height());
        const std::vector<int> widths = {1600, 1200};
        sources.push_back(
            {"bryce " + std::to_string(width) + " JPEG", encoded(cut, ".jpg[Q=95,strip]"), widths});
        sources.push_back({"bryce " + std::to_string(width) + " WebP",
                           encoded(cut, ".webp[Q=90,strip]"), widths});
    }
    // Phone-size pictures of the same detail (two cuts, one above the other), stored as a
    // phone stores them: quality 92, 4:2:0 chroma. And a cut of odd sides, which is never
    // scaled on load.
    const auto stacked = [&bryce](int width, int height) {
        // The upper piece is the full 2156 rows from the left end; for a height of 3000 the lower
        // one is 844 rows from the right end. The height asked for must therefore be more than
        // 2156.
        const int top = bryce.height();
        return bryce.crop(0, 0, width, top)
            .join(bryce.crop(bryce.width() - width, 0, width, height - top),
                  VIPS_DIRECTION_VERTICAL);
    };
    // 1600 lies between the two phone sizes' outcomes: the 4000-pixel photo is decoded whole, the
    // 4032-pixel one at half size.
    const std::vector<int> phone_widths = {2000, 1600, 1200, 1000};
    sources.push_back({"phone 4000x3000",
                       encoded(stacked(4000, 3000), ".jpg[Q=92,subsample_mode=on,strip]"),
                       phone_widths});
    sources.push_back({"phone 4032x3024",
                       encoded(stacked(4032, 3024), ".jpg[Q=92,subsample_mode=on,strip]"),
                       phone_widths});
    sources.push_back({"bryce 4001 JPEG",
                       encoded(bryce.crop(0, 0, 4001, 2155), ".jpg[Q=95,strip]"),
                       {1600, 1200}});
    sources.push_back({"bryce.webp",
                       file_bytes(corpus / "webp/libwebp-test-data/bryce.webp"),
                       {2000, 1600, 800}});
    sources.push_back({"canon photo",
                       file_bytes(corpus / "orientation/exif-samples_canon_hdr_NO.jpg"),
                       {1300, 1000, 500, 250}});
    sources.push_back({"portrait, EXIF 6",
                       file_bytes(corpus / "orientation/recurser_Portrait_6.jpg"),
                       {600, 390, 300}});
    sources.push_back(
        {"gallery WebP", file_bytes(corpus / "webp/image-webp/gallery1_3.webp"), {400, 300}});

    // The size column is 13 wide to match the 6 + 1 + 6 characters that each row prints for it.
    std::printf("%-22s %13s %6s %8s\n", "source", "size", "width", "PSNR dB");
    for (const Source& source : sources) {
        const vips::VImage full = decode_upright_image(source.bytes).image;
        for (const int width : source.widths) {
            SCOPED_TRACE(source.name + " to " + std::to_string(width));
            // The height follows the full picture's proportions: 2156 rows at 6400 to 1600 become
            // 539. Both resizes use this one height, so psnr compares equal sizes.
            const int height = static_cast<int>(
                base::round_half_even(full.height() * (static_cast<double>(width) / full.width())));
            const DecodedImage fast = decode_upright_image(source.bytes, DecodeOptions{width, 0});
            const vips::VImage reference = resize_exact(full, width, height);
            // The same resize runs on both sides, so the score shows what scaling in the decoder
            // cost.
            const double score = psnr(resize_exact(fast.image, width, height), reference);
            std::printf("%-22s %6dx%-6d %6d %8.1f%s\n", source.name.c_str(), full.width(),
                        full.height(), width, score,
                        fast.image.width() < full.width() ? "  scaled on load" : "");
            // A low score does not stop the loop, so the table is still printed to its end.
            EXPECT_GE(score, 39.0);
        }
    }
}

}  // namespace
}  // namespace quorvel::engine
