#include "engine/memory_estimate.h"

#include <optional>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "base/text.h"
#include "engine/heif_decode.h"
#include "support/conversion_args.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::gradient_image;
using quorvel::testing::TempDir;

constexpr std::int64_t MB = 1 << 20;

std::int64_t estimate(const fs::path& input, int max_width = 1600, bool square = false) {
    return estimate_working_memory(
        quorvel::testing::args_for(input).max_width(max_width).square(square));
}

TEST(MemoryEstimate, FollowsWhatTheDecoderHolds) {
    TempDir dir;
    // A 4000 x 3000 baseline JPEG decodes at half size: 2000 x 1500 x 3 bytes, plus the
    // 1600 x 1200 output's share.
    gradient_image(4000, 3000).jpegsave(base::path_to_utf8(dir / "baseline.jpg").c_str());
    // Progressive: libjpeg also holds the coefficients of the whole picture.
    gradient_image(4000, 3000)
        .jpegsave(base::path_to_utf8(dir / "progressive.jpg").c_str(),
                  vips::VImage::option()->set("interlace", true));
    // A PNG far larger than the box is reduced while it is decoded.
    gradient_image(9600, 600).pngsave(base::path_to_utf8(dir / "wide.png").c_str(),
                                      vips::VImage::option()->set("compression", 1));
    gradient_image(1000, 800, 4)
        .pngsave(base::path_to_utf8(dir / "interlaced.png").c_str(),
                 vips::VImage::option()->set("interlace", true));
    gradient_image(1000, 800, 4).pngsave(base::path_to_utf8(dir / "plain.png").c_str());

    const std::int64_t baseline = estimate(dir / "baseline.jpg");
    EXPECT_GT(baseline, 2000 * 1500 * 3 + 1600 * 1200 * 4);
    EXPECT_LT(baseline, 80 * MB);
    EXPECT_GE(estimate(dir / "progressive.jpg") - baseline, 4000 * 3000 * 3 - MB);
    // A goal that frames decodes the whole photo and keeps its masks for the 2000 px square.
    ConversionArgs framing = quorvel::testing::args_for(dir / "baseline.jpg").max_width(2000);
    framing.output.framing = settings::framing_of("Amazon Main Image");
    EXPECT_GE(estimate_working_memory(framing), 4000 * 3000 * 3 + 2000 * 2000 * 24);
    EXPECT_LT(estimate(dir / "wide.png"), estimate(dir / "baseline.jpg"));
    EXPECT_GE(estimate(dir / "interlaced.png") - estimate(dir / "plain.png"), 1000 * 800 * 4);
    // Anything that is not a picture fails before it needs much.
    quorvel::testing::write_bytes(dir / "notes.jpg", "not a picture");
    EXPECT_LT(estimate(dir / "notes.jpg"), 32 * MB);
    EXPECT_LT(estimate(dir / "missing.jpg"), 32 * MB);
}

TEST(MemoryEstimate, AFileRefusedBeforeDecodingCountsWhatIsReadOfIt) {
    TempDir dir;
    const std::string unreadable_png("\x89PNG\r\n\x1A\n", 8);
    quorvel::testing::save(gradient_image(64, 48), dir / "small.png");
    const std::string picture = quorvel::testing::read_bytes(dir / "small.png");
    struct Case {
        const char* name;
        std::string head;
        std::int64_t size;
        std::int64_t at_least;
        std::int64_t below;
    };
    const Case cases[] = {
        // Small enough to be read whole before its header is judged: the file and the allowance
        // of every conversion.
        {"15 MB, unreadable header", unreadable_png, 15 * MB, 30 * MB, 40 * MB},
        // Larger ones are refused by their header before they are read.
        {"1.2 GB, unreadable header", unreadable_png, 1200 * MB, 0, 40 * MB},
        // A picture is read whole, however much follows it.
        {"a picture and 1.2 GB after it", picture, 1200 * MB, 1200 * MB, 1300 * MB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "input.png";
        quorvel::testing::write_bytes(file, c.head);
        fs::resize_file(file, static_cast<std::uintmax_t>(c.size));
        const std::int64_t estimated = estimate(file);
        EXPECT_GE(estimated, c.at_least);
        EXPECT_LT(estimated, c.below);
    }
}

TEST(MemoryEstimate, ASmallFileThatDeclaresAHugeProgressivePictureCountsItsCoefficients) {
    const fs::path file = quorvel::testing::repro_dir() / "cmyk_prog_sof_3076x65000.jpg";
    if (!fs::exists(file)) {
        GTEST_SKIP() << "no " << file;
    }
    // libjpeg holds 2 bytes for each of 3076 x 65000 x 4 samples: 1.6 GB for 170 KB.
    EXPECT_GT(estimate(file), std::int64_t{3076} * 65000 * 8);
}

TEST(MemoryEstimate, AHeifPictureCountsItsWholeDecodeWhateverTheBox) {
    const fs::path heif = quorvel::testing::corpus_dir() / "heif";
    if (!fs::exists(heif / "heif_other__pug.heic")) {
        GTEST_SKIP() << "no " << heif;
    }
    // libheif's planes and as much again for its turn or the interleaved copy; a 4032 x 3024
    // photo is decoded whole for a 300-pixel output too. (Measured peaks, less the program's
    // own 36 MB: 72 MB for this photo, 1146 MB for the 200-megapixel one.)
    const std::int64_t pug = std::int64_t{4032} * 3024 * 3 * 2;
    EXPECT_GE(estimate(heif / "heif_other__pug.heic", 300), pug);
    EXPECT_GE(estimate(heif / "heif_other__pug.heic", 1600), pug);
    EXPECT_LT(estimate(heif / "heif_other__pug.heic", 1600), pug + 64 * MB);
    EXPECT_GE(estimate(heif / "heif_special__200MP.heic"), std::int64_t{12240} * 16320 * 3 * 2);
    // Alpha is a fourth plane and 10 bits take two bytes a sample.
    const std::optional<HeifFacts> deep = read_heif_facts(heif / "heif__RGBA_10__29x100.heif");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->bands, 4);
    EXPECT_EQ(deep->sample_bytes, 2);
    EXPECT_GE(deep->decoding_bytes, 29 * 100 * 4 * 2 * 2);
    EXPECT_LT(estimate(heif / "heif_truncated__truncated.heic"), 32 * MB);
}

}  // namespace
}  // namespace quorvel::engine
