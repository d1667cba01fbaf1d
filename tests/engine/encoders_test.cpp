#include "engine/encoders.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/numbers.h"
#include "engine/decode.h"
#include "engine/image.h"
#include "engine/naming.h"
#include "engine/pipeline.h"
#include "engine/square.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::corpus_dir;
using quorvel::testing::flat_image;
using quorvel::testing::gradient_image;
using quorvel::testing::pixel;
using quorvel::testing::read_back;
using quorvel::testing::read_bytes;
using quorvel::testing::rmse;
using quorvel::testing::TempDir;

vips::VImage decode(const Encoding& encoding) {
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
    g_free(plain);
    EXPECT_LT(jpg.size(), plain_size);
    // Quality matters for JPEG.
    EXPECT_LT(encode_image_bytes(picture, settings::OutputFormat::Jpg, 40).size(), jpg.size());

    const Encoding png = encode_image_bytes(picture, settings::OutputFormat::Png, 40);
    EXPECT_EQ(png, encode_image_bytes(picture, settings::OutputFormat::Png,
                                      95));      // quality plays no part
    EXPECT_EQ(rmse(decode(png), picture), 0.0);  // lossless

    const Encoding webp = encode_image_bytes(picture, settings::OutputFormat::Webp, 82);
    EXPECT_EQ(std::string(webp.begin(), webp.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(webp.begin() + 8, webp.begin() + 15), "WEBPVP8");  // lossy
    EXPECT_LT(rmse(decode(webp), picture), 0.02);
}

TEST(Encoders, TheImagePassedInIsNeverChanged) {
    vips::VImage picture = flat_image(20, 10, {10, 20, 30, 128}).copy();
    picture.set("exif-ifd0-Make", "Maker (Maker, ASCII, 6 components, 6 bytes)");
    for (const settings::OutputFormat format :
         {settings::OutputFormat::Jpg, settings::OutputFormat::Png, settings::OutputFormat::Webp}) {
        encode_image_bytes(picture, format, 80);
    }
    EXPECT_EQ(picture.bands(), 4);
    EXPECT_NE(picture.get_typeof("exif-ifd0-Make"), 0u);
}

TEST(Encoders, PrepareForJpegBlendsOverWhiteByAlpha) {
    struct Case {
        std::vector<double> colour;
        std::vector<double> expected;
    };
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
        ASSERT_EQ(out.bands(), 3);
        const std::vector<double> got = pixel(out, 1, 1);
        for (int band = 0; band < 3; ++band) {
            EXPECT_NEAR(got[band], c.expected[band], 1.0);
        }
    }
}

TEST(Encoders, WriteNewFileNeverReplacesAndTakesTheNextFreeName) {
    TempDir dir;
    const Encoding bytes = {'n', 'e', 'w'};
    const fs::path wanted = dir / "photo_prepared.jpg";

    EXPECT_EQ(write_new_file(wanted, bytes), wanted);
    EXPECT_EQ(read_bytes(wanted), "new");

    // Without a way to choose again, a taken name fails and the file stays as it was.
    std::ofstream(wanted, std::ios::trunc) << "somebody else's";
    EXPECT_THROW(write_new_file(wanted, bytes), std::runtime_error);
    EXPECT_EQ(read_bytes(wanted), "somebody else's");

    // A name taken between choosing it and writing it: the next free name is used instead.
    const fs::path written = write_new_file(
        wanted, bytes, [&] { return create_unique_output_path(dir.path(), "photo", ".jpg"); });
    EXPECT_EQ(written, dir / "photo_prepared_2.jpg");
    EXPECT_EQ(read_bytes(wanted), "somebody else's");
    EXPECT_EQ(read_bytes(written), "new");
}

TEST(Encoders, AWriteThatFailsPartWayLeavesNoFile) {
    TempDir dir;
    const Encoding big(256 * 1024, 'x');
    // Let the kernel refuse writes past 64 KB, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    small.rlim_cur = 64 * 1024;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string message;
    try {
        write_new_file(dir / "big_prepared.png", big);
    } catch (const std::runtime_error& error) {
        message = error.what();
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_EQ(message, "File too large");
    EXPECT_FALSE(fs::exists(dir / "big_prepared.png"));
}

TEST(Encoders, AProgramEndedDuringTheWriteLeavesNoTruncatedOutput) {
    TempDir dir;
    const fs::path target = dir / "photo_prepared.jpg";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The kernel ends this process with SIGXFSZ in the middle of the write.
        rlimit small{};
        getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        std::signal(SIGXFSZ, SIG_DFL);
        write_new_file(target, Encoding(1 << 20, 'x'));
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Encoders, MissingFolderFailsWithTheSystemsMessage) {
    TempDir dir;
    try {
        write_new_file(dir / "gone" / "a_prepared.jpg", {'x'});
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("No such file or directory"));
    }
}

TEST(Encoders, SquareCanvasIsOpaqueWhiteRgba) {
    const vips::VImage square = create_square_image(flat_image(30, 10, {0, 0, 0, 0}), 40, false);
    EXPECT_EQ(image_mode(square), "RGBA");
    EXPECT_EQ(square.width(), 40);
    EXPECT_EQ(square.height(), 40);
    EXPECT_EQ(pixel(square, 20, 20), (std::vector<double>{255, 255, 255, 255}));
    // Upscaling, as the preview asks for it: the longer side fills the square.
    const vips::VImage grown = create_square_image(flat_image(30, 10, {0, 0, 0}), 90, true);
    EXPECT_LT(pixel(grown, 1, 45)[0], 10);
    EXPECT_EQ(pixel(grown, 45, 29)[0], 255);
    EXPECT_LT(pixel(grown, 45, 31)[0], 10);
}

TEST(Engine, CmykPhotoKeepsItsColours) {
    const fs::path corpus = corpus_dir();
    if (corpus.empty()) {
        GTEST_SKIP() << "no corpus";
    }
    TempDir dir;
    auto convert = [&](const char* name) {
        ConversionArgs args;
        args.input_path = corpus / "jpeg/pillow" / name;
        args.output_folder = dir.path();
        args.output_format = settings::OutputFormat::Png;
        args.output_stem = args.input_path.stem().string();
        return read_back(convert_single_image(args));
    };
    const vips::VImage from_cmyk = convert("pil_sample_cmyk.jpg");
    const vips::VImage from_rgb = convert("pil_sample_rgb.jpg");
    EXPECT_EQ(image_mode(from_cmyk), "RGB");
    // The CMYK file and its RGB twin agree up to the black point that the CMYK profile gives
    // (about 0.13); inverted colours would be more than half of full scale apart.
    EXPECT_LT(rmse(from_cmyk, from_rgb), 0.2);
    const std::vector<double> background = pixel(from_cmyk, 50, 10);
    EXPECT_LT(*std::max_element(background.begin(), background.end()), 70);
}

TEST(Engine, ScalingOnLoadMatchesAFullSizeLanczosResize) {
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

TEST(Engine, TwoThreadsConvertingAtOnceKeepTheirOwnMessages) {
    TempDir dir;
    quorvel::testing::save(gradient_image(800, 600), dir / "good.jpg");
    std::ofstream(dir / "bad.png", std::ios::binary)
        << std::string("\x89PNG\r\n\x1a\n", 8) << "junk";
    auto run = [&](const char* name, std::string* message) {
        for (int i = 0; i < 10; ++i) {
            ConversionArgs args;
            args.input_path = dir / name;
            args.output_folder = dir.path();
            args.output_format = settings::OutputFormat::Jpg;
            args.output_stem = std::string(name) + std::to_string(i);
            try {
                convert_single_image(args);
                *message = "converted";
            } catch (const std::runtime_error& error) {
                *message = error.what();
            }
        }
    };
    std::string good_message, bad_message;
    std::thread good(run, "good.jpg", &good_message);
    std::thread bad(run, "bad.png", &bad_message);
    good.join();
    bad.join();
    EXPECT_EQ(good_message, "converted");
    EXPECT_EQ(bad_message.find('\n'), std::string::npos);
    EXPECT_FALSE(bad_message.empty());
}

}  // namespace
}  // namespace quorvel::engine
