// Damaged, oversized and deceptive inputs: each fails with one line, the same way on every
// run, or converts within bounded memory.

#include "engine/decode.h"

#include <fcntl.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <zlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/encoders.h"
#include "engine/image.h"
#include "engine/pipeline.h"
#include "support/conversion_args.h"
#include "support/corpus.h"
#include "support/failure.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::args_for;
using quorvel::testing::corpus_dir;
using quorvel::testing::failure_message;
using quorvel::testing::gradient_image;
using quorvel::testing::image_mode;
using quorvel::testing::pixel;
using quorvel::testing::read_back;
using quorvel::testing::read_bytes;
using quorvel::testing::repro_dir;
using quorvel::testing::rmse;
using quorvel::testing::TempDir;
using quorvel::testing::write_bytes;
using ::testing::HasSubstr;

constexpr const char* DAMAGED_JPEG = "The JPEG file is damaged or truncated.";

std::string encoded(const vips::VImage& image, const std::string& format) {
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(format.c_str(), &buffer, &size);
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

// Where the entropy-coded data of the first scan starts: just after its SOS segment.
std::size_t first_scan_data(const std::string& jpeg) {
    const std::size_t sos = jpeg.find("\xFF\xDA");
    const std::size_t length = (static_cast<unsigned char>(jpeg[sos + 2]) << 8) |
                               static_cast<unsigned char>(jpeg[sos + 3]);
    return sos + 2 + length;
}

// The offsets of the restart markers, in order.
std::vector<std::size_t> restart_markers(const std::string& jpeg) {
    std::vector<std::size_t> offsets;
    for (std::size_t i = first_scan_data(jpeg); i + 1 < jpeg.size(); ++i) {
        const auto next = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && next >= 0xD0 && next <= 0xD7) {
            offsets.push_back(i);
        }
    }
    return offsets;
}

const std::string END_OF_IMAGE = "\xFF\xD9";

// What happened to one conversion, in a form that two runs can be compared by.
std::string outcome_of(const ConversionArgs& args) {
    try {
        const vips::VImage out = read_back(convert_single_image(args));
        return "converted " + std::to_string(out.width()) + "x" + std::to_string(out.height());
    } catch (const std::exception& error) {
        return std::string("failed: ") + error.what();
    }
}

ConversionArgs jpg_args(const fs::path& input, const fs::path& folder, int max_width = 1600) {
    return args_for(input).into(folder).max_width(max_width).stem("out");
}

// The same JPEG with its first quantisation table (8-bit entries) set to zeros.
std::string with_zero_quantisation(std::string jpeg) {
    const std::size_t dqt = jpeg.find("\xFF\xDB");
    std::fill_n(jpeg.begin() + static_cast<std::ptrdiff_t>(dqt + 5), 64, '\0');
    return jpeg;
}

// Where each scan's SOS segment starts.
std::vector<std::size_t> scan_starts(const std::string& jpeg) {
    std::vector<std::size_t> starts;
    for (std::size_t at = jpeg.find("\xFF\xDA"); at != std::string::npos;
         at = jpeg.find("\xFF\xDA", at + 2)) {
        starts.push_back(at);
    }
    return starts;
}

TEST(Decode, AJpegConvertsOnlyWhenEveryBlockCameFromItsOwnData) {
    TempDir dir;
    // 1600 x 640 in 16-pixel blocks: 40 rows of blocks. Converted 300 wide, the decoder scales
    // by 4, so each strip it hands over holds two rows of blocks.
    const vips::VImage picture = gradient_image(1600, 640);
    const std::string plain = encoded(picture, ".jpg[Q=85,subsample_mode=on]");
    const std::string progressive = encoded(picture, ".jpg[Q=85,subsample_mode=on,interlace]");
    // One restart marker after each row of blocks.
    const std::string restarts =
        encoded(picture, ".jpg[Q=85,subsample_mode=on,restart_interval=100]");
    const std::vector<std::size_t> rst = restart_markers(restarts);
    ASSERT_EQ(rst.size(), 39u);
    const std::vector<std::size_t> scans = scan_starts(progressive);
    ASSERT_GE(scans.size(), 3u);

    const std::size_t data = first_scan_data(plain);
    const std::size_t middle = data + (plain.size() - data) / 2;
    const std::size_t spot = plain.find_first_not_of('\xFF', middle);
    std::string marker_inside = plain;
    marker_inside.replace(spot, 2, "\xFF\x87");
    // A restart marker in a file that sets no restart interval.
    std::string stray_restart = plain;
    stray_restart.insert(spot, "\xFF\xD3");
    const std::size_t scan = first_scan_data(progressive);
    const std::size_t next_scan = progressive.find("\xFF\xDA", scan);
    // After the metadata, before the quantisation tables: nothing a block needs is lost.
    std::string junk_before_marker = plain;
    junk_before_marker.insert(plain.find("\xFF\xDB"), "junk!");
    // After the quantisation tables: as if their segment had been read short.
    const std::size_t dqt = plain.find("\xFF\xDB");
    std::string junk_after_tables = plain;
    junk_after_tables.insert(dqt + 2 +
                                 ((static_cast<unsigned char>(plain[dqt + 2]) << 8) |
                                  static_cast<unsigned char>(plain[dqt + 3])),
                             "junk!");
    std::string short_interval = restarts;
    short_interval.erase((rst[9] + rst[10]) / 2, 10);
    const auto without_end = [](const std::string& jpeg) {
        return jpeg.substr(0, jpeg.size() - END_OF_IMAGE.size());
    };
    const auto junk_after_last_scan = [&](const std::string& jpeg) {
        return without_end(jpeg) + std::string(5000, '\x5A') + END_OF_IMAGE;
    };

    struct Case {
        std::string name;
        std::string bytes;
        const std::string* intact;  // the file it converts like, or none when it fails
    };
    const Case cases[] = {
        {"data cut in half, end marker added", plain.substr(0, middle) + END_OF_IMAGE, nullptr},
        {"last 8 bytes missing", plain.substr(0, plain.size() - 8), nullptr},
        {"a byte of the data turned into a marker", marker_inside, nullptr},
        {"a restart marker where no interval is set", stray_restart, nullptr},
        {"progressive, first scan cut",
         progressive.substr(0, scan + (next_scan - scan) / 2) + END_OF_IMAGE, nullptr},
        {"progressive, the file ends before its last scan", progressive.substr(0, scans.back()),
         nullptr},
        // The warning comes while the last strip is decoded, after the decoder's own checks.
        {"data ends two rows of blocks before the end", restarts.substr(0, rst[37]) + END_OF_IMAGE,
         nullptr},
        {"data ends in the last row of blocks",
         restarts.substr(0, (rst[38] + restarts.size()) / 2) + END_OF_IMAGE, nullptr},
        {"one restart interval cut short", short_interval, nullptr},
        {"a quantisation table of zeros", with_zero_quantisation(plain), nullptr},
        {"junk after the quantisation tables", junk_after_tables, nullptr},
        // The decoder reads on after each scan of a progressive picture, and what it skips
        // there is what a scan that lost step and ended early leaves.
        {"progressive, bytes after the last scan", junk_after_last_scan(progressive), nullptr},
        // Nothing that a block is decoded from is missing.
        {"junk before a marker", junk_before_marker, &plain},
        {"the end marker missing", without_end(plain), &plain},
        {"progressive, the end marker missing", without_end(progressive), &progressive},
        {"bytes after the last scan", junk_after_last_scan(plain), &plain},
    };
    const auto convert = [&](const std::string& bytes, const std::string& name) {
        write_bytes(dir / (name + ".jpg"), bytes);
        fs::create_directory(dir / name);
        return outcome_of(jpg_args(dir / (name + ".jpg"), dir / name, 300));
    };
    ASSERT_EQ(convert(plain, "plain"), "converted 300x120");
    ASSERT_EQ(convert(progressive, "progressive"), "converted 300x120");
    const auto output_of = [&](const std::string& name) {
        return read_back(dir / name / "out_prepared.jpg");
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "case" + std::to_string(++number);
        const std::string outcome = convert(c.bytes, name);
        if (c.intact == nullptr) {
            EXPECT_EQ(outcome, std::string("failed: ") + DAMAGED_JPEG);
            EXPECT_TRUE(fs::is_empty(dir / name));
        } else {
            ASSERT_EQ(outcome, "converted 300x120");
            EXPECT_EQ(
                rmse(output_of(name), output_of(c.intact == &plain ? "plain" : "progressive")),
                0.0);
        }
    }
}

TEST(Decode, TheSharedDamagedJpegsHaveTheOutcomeOfWhatTheirPictureLost) {
    const fs::path damaged = quorvel::testing::damaged_dir();
    if (damaged.empty()) {
        GTEST_SKIP() << "no damaged folder";
    }
    TempDir dir;
    struct Case {
        std::string file;
        // How the complete file is made again from it; empty when it must fail.
        std::function<std::string(const std::string&)> completed;
    };
    const auto with_end = [](const std::string& bytes) { return bytes + END_OF_IMAGE; };
    const Case cases[] = {
        {"stray_rst_no_restart_interval.jpg", {}},
        {"quantisation_table_of_zeros.jpg", {}},
        {"complete_without_eoi.jpg", with_end},
        {"progressive_complete_without_eoi.jpg", with_end},
        {"junk_80kb_before_eoi.jpg",
         [](const std::string& bytes) {
             return bytes.substr(0, bytes.size() - 80'000 - END_OF_IMAGE.size()) + END_OF_IMAGE;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::create_directory(dir / c.file);
        const std::string outcome = outcome_of(jpg_args(damaged / c.file, dir / c.file));
        if (!c.completed) {
            EXPECT_EQ(outcome, std::string("failed: ") + DAMAGED_JPEG);
            continue;
        }
        ASSERT_TRUE(outcome.starts_with("converted")) << outcome;
        const fs::path complete = dir / ("complete_" + c.file);
        write_bytes(complete, c.completed(read_bytes(damaged / c.file)));
        fs::create_directory(dir / "complete");
        fs::path reference = convert_single_image(jpg_args(complete, dir / "complete"));
        EXPECT_EQ(rmse(read_back(dir / c.file / "out_prepared.jpg"), read_back(reference)), 0.0);
        fs::remove(reference);
    }
}

// PNG chunks carry a CRC; this one is wrong in the last IDAT chunk.
std::string png_with_bad_idat_crc() {
    std::string png = encoded(gradient_image(300, 200), ".png");
    const std::size_t idat = png.rfind("IDAT");
    const std::size_t length = (static_cast<unsigned char>(png[idat - 4]) << 24) |
                               (static_cast<unsigned char>(png[idat - 3]) << 16) |
                               (static_cast<unsigned char>(png[idat - 2]) << 8) |
                               static_cast<unsigned char>(png[idat - 1]);
    png[idat + 4 + length] = static_cast<char>(png[idat + 4 + length] ^ 0x55);
    return png;
}

TEST(Decode, AFailureAtTheEndOfThePictureIsSeenOnEveryRun) {
    TempDir dir;
    write_bytes(dir / "badcrc.png", png_with_bad_idat_crc());
    std::string half_jpeg = encoded(gradient_image(640, 480), ".jpg");
    half_jpeg = half_jpeg.substr(0, half_jpeg.size() / 2) + END_OF_IMAGE;
    write_bytes(dir / "half.jpg", half_jpeg);
    for (const char* name : {"badcrc.png", "half.jpg"}) {
        SCOPED_TRACE(name);
        for (int run = 0; run < 20; ++run) {
            EXPECT_THROW(load_upright_image(dir / name), std::runtime_error) << "run " << run;
        }
    }
}

struct Sample {
    std::string name;
    fs::path path;
};

// Every reproduced fault, and the corpus files on which trusted decoders disagree.
std::vector<Sample> disputed_samples() {
    std::vector<Sample> samples;
    const fs::path repro = repro_dir();
    if (!repro.empty()) {
        for (const auto& entry : fs::directory_iterator(repro)) {
            if (entry.path().extension() != ".md") {
                samples.push_back({"repro_" + entry.path().filename().string(), entry.path()});
            }
        }
    }
    for (const quorvel::testing::CorpusFile& file : quorvel::testing::corpus_manifest()) {
        if (file.expected == "either") {
            samples.push_back({"corpus_" + file.file, corpus_dir() / file.file});
        }
    }
    std::sort(samples.begin(), samples.end(),
              [](const Sample& a, const Sample& b) { return a.name < b.name; });
    return samples;
}

class SameOutcome : public ::testing::TestWithParam<Sample> {};

// Conversions with each thread count. A sanitizer sees a memory fault in any one run and makes
// a run of the largest files take a minute, so its builds make two of each.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int RUNS_PER_CONCURRENCY = 2;
#else
constexpr int RUNS_PER_CONCURRENCY = 10;
#endif

// The file converted as often with one libvips thread as with four (ten times each), two images
// being converted at once throughout.
TEST_P(SameOutcome, OnEveryRunWithOneOrSeveralThreads) {
    const Sample& sample = GetParam();
    const int default_concurrency = vips_concurrency_get();
    TempDir dir;
    std::vector<std::string> outcomes(2 * RUNS_PER_CONCURRENCY);
    for (const int concurrency : {1, 4}) {
        vips_concurrency_set(concurrency);
        const int first = concurrency == 1 ? 0 : RUNS_PER_CONCURRENCY;
        std::vector<std::thread> threads;
        for (int lane = 0; lane < 2; ++lane) {
            threads.emplace_back([&, lane] {
                for (int run = first + lane; run < first + RUNS_PER_CONCURRENCY; run += 2) {
                    const fs::path folder = dir / std::to_string(run);
                    fs::create_directory(folder);
                    outcomes[static_cast<std::size_t>(run)] =
                        outcome_of(jpg_args(sample.path, folder));
                    if (outcomes[static_cast<std::size_t>(run)].starts_with("failed")) {
                        EXPECT_TRUE(fs::is_empty(folder));
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    vips_concurrency_set(default_concurrency);
    for (std::size_t run = 1; run < outcomes.size(); ++run) {
        EXPECT_EQ(outcomes[run], outcomes[0]) << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(ReproAndDisputed, SameOutcome, ::testing::ValuesIn(disputed_samples()),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                             std::string name = info.param.name;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SameOutcome);

TEST(Decode, ReproducedFaultsFailAndTinyHugePicturesConvertWhole) {
    const fs::path repro = repro_dir();
    if (repro.empty()) {
        GTEST_SKIP() << "no repro folder";
    }
    TempDir dir;
    struct Case {
        std::string file;
        std::string outcome;
    };
    const Case cases[] = {
        {"base_half_plus_eoi.jpg", std::string("failed: ") + DAMAGED_JPEG},
        {"base_cut_half_eoi.jpg", std::string("failed: ") + DAMAGED_JPEG},
        {"baseline_corrupt_byte6.jpg", std::string("failed: ") + DAMAGED_JPEG},
        {"prog_cut_scan0_half_eoi.jpg", std::string("failed: ") + DAMAGED_JPEG},
        {"prog_sof_3076x65000.jpg", std::string("failed: ") + DAMAGED_JPEG},
        {"cmyk_prog_sof_3076x65000.jpg", std::string("failed: ") + DAMAGED_JPEG},
        {"base_trunc_last8.jpg", std::string("failed: ") + DAMAGED_JPEG},
        {"rgb_idat_badcrc.png", "failed: The PNG file is damaged or truncated."},
        {"rgba16_idat_len8MiB.png", "failed: The PNG file is damaged or truncated."},
        {"anim_canvas_14000.webp", "converted 1600x1600"},
        {"black_14142.png", "converted 1600x1600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path folder = dir / c.file;
        fs::create_directory(folder);
        const std::string outcome = outcome_of(jpg_args(repro / c.file, folder));
        EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << outcome;
        EXPECT_EQ(outcome.find('\n'), std::string::npos);
    }
    // The animation's one 200 x 150 frame sits in the top left corner of its canvas; the rest
    // of the canvas is transparent, white in a JPG.
    const vips::VImage animation = read_back(dir / "anim_canvas_14000.webp" / "out_prepared.jpg");
    EXPECT_LT(pixel(animation, 3, 3)[0], 128);
    EXPECT_GT(pixel(animation, 3, 3)[2], 64);
    EXPECT_GE(pixel(animation, 40, 40)[0], 250);
    EXPECT_GE(pixel(animation, 800, 800)[1], 250);
    const vips::VImage black = read_back(dir / "black_14142.png" / "out_prepared.jpg");
    EXPECT_LE(black.max(), 8);
}

// The RIFF chunk `fourcc` around `payload`, padded to an even size.
std::string riff_chunk(const std::string& fourcc, const std::string& payload) {
    std::string chunk = fourcc;
    for (int shift = 0; shift < 32; shift += 8) {
        chunk += static_cast<char>((payload.size() >> shift) & 0xFF);
    }
    chunk += payload;
    if (payload.size() % 2 != 0) {
        chunk += '\0';
    }
    return chunk;
}

std::string le24(int value) {
    return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
            static_cast<char>((value >> 16) & 0xFF)};
}

// An animated WebP: a 4000 x 3000 transparent canvas, a red 200 x 100 first frame at
// (1000, 600) and a blue second frame in the top left corner.
std::string animation_on_a_large_canvas() {
    const auto frame = [](std::vector<double> colour, int x, int y) {
        const std::string still = encoded(quorvel::testing::flat_image(200, 100, colour), ".webp");
        const std::size_t vp8 = still.find("VP8 ");
        std::size_t size = 0;
        for (int k = 3; k >= 0; --k) {
            size = (size << 8) | static_cast<unsigned char>(still[vp8 + 4 + k]);
        }
        const std::string bitstream = still.substr(vp8, 8 + size + size % 2);
        return riff_chunk("ANMF", le24(x / 2) + le24(y / 2) + le24(199) + le24(99) + le24(100) +
                                      std::string(1, '\x02') + bitstream);
    };
    const std::string body = riff_chunk("VP8X", std::string(1, '\x12') + std::string(3, '\0') +
                                                    le24(3999) + le24(2999)) +
                             riff_chunk("ANIM", std::string(6, '\0')) +
                             frame({255, 0, 0}, 1000, 600) + frame({0, 0, 255}, 0, 0);
    return riff_chunk("RIFF", "WEBP" + body);
}

TEST(Decode, AnAnimatedWebpGivesItsFirstFrameOnItsCanvas) {
    TempDir dir;
    write_bytes(dir / "animation.webp", animation_on_a_large_canvas());
    ConversionArgs args = jpg_args(dir / "animation.webp", dir.path(), 400);
    args.output.output_format = settings::OutputFormat::Png;
    const vips::VImage out = read_back(convert_single_image(args));
    ASSERT_EQ(out.width(), 400);
    ASSERT_EQ(out.height(), 300);
    ASSERT_EQ(out.bands(), 4);
    // The first frame, scaled with its canvas: 20 x 10 at (100, 60).
    const std::vector<double> red = pixel(out, 110, 65);
    EXPECT_GT(red[0], 240);
    EXPECT_LT(red[1], 16);
    EXPECT_EQ(red[3], 255);
    EXPECT_EQ(pixel(out, 110, 65 + 20)[3], 0);
    // The second frame does not show.
    EXPECT_EQ(pixel(out, 5, 5)[3], 0);
}

TEST(Decode, AStillWebpGivesTheSamePixelsWithOrWithoutLibwebpsSecondThread) {
    void* buffer = nullptr;
    std::size_t size = 0;
    gradient_image(640, 480).write_to_buffer(".webp[Q=60]", &buffer, &size);
    const std::vector<unsigned char> webp(static_cast<unsigned char*>(buffer),
                                          static_cast<unsigned char*>(buffer) + size);
    g_free(buffer);
    DecodeOptions alone;
    alone.threads = 1;
    const vips::VImage one = decode_upright_image(webp, alone).image;
    const vips::VImage two = decode_upright_image(webp).image;
    ASSERT_EQ(one.width(), two.width());
    EXPECT_EQ((one != two).bandor().max(), 0);
}

// Whatever decodes it, the picture carries the thread limit it was asked for, which
// everything computed from it keeps.
TEST(Decode, EveryDecoderHandsBackThePictureWithItsThreadLimit) {
    std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
    for (const char* suffix : {".jpg", ".png", ".webp"}) {
        void* buffer = nullptr;
        std::size_t size = 0;
        gradient_image(64, 48).write_to_buffer(suffix, &buffer, &size);
        files.emplace_back(suffix,
                           std::vector<unsigned char>(static_cast<unsigned char*>(buffer),
                                                      static_cast<unsigned char*>(buffer) + size));
        g_free(buffer);
    }
    const fs::path heif = corpus_dir() / "heif" / "heif__RGB_8__128x128.heif";
    if (fs::exists(heif)) {
        const std::string bytes = read_bytes(heif);
        files.emplace_back("HEIF", std::vector<unsigned char>(bytes.begin(), bytes.end()));
    }
    DecodeOptions one_thread;
    one_thread.threads = 1;
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        const vips::VImage picture = decode_upright_image(content, one_thread).image;
        ASSERT_NE(picture.get_typeof(VIPS_META_CONCURRENCY), 0u);
        EXPECT_EQ(picture.get_int(VIPS_META_CONCURRENCY), 1);
    }
}

TEST(Decode, LargePicturesAreReducedWhileDecodedToTheSameResult) {
    TempDir dir;
    // Half of the picture is transparent, its hidden colour a bright green that must not
    // bleed into the edge. Its last 3 rows are fewer than the box filter's 5.
    const vips::VImage colour = gradient_image(4000, 2003);
    const vips::VImage alpha = (vips::VImage::xyz(4000, 2003)[0] < 2000)
                                   .ifthenelse(std::vector<double>{255}, std::vector<double>{0})
                                   .cast(VIPS_FORMAT_UCHAR);
    const vips::VImage hidden =
        (alpha == 0).ifthenelse(std::vector<double>{0, 255, 0}, colour).cast(VIPS_FORMAT_UCHAR);
    const vips::VImage pictures[] = {colour, hidden.bandjoin(alpha)};
    for (const vips::VImage& picture : pictures) {
        SCOPED_TRACE(picture.bands());
        const fs::path input = dir / "large.png";
        quorvel::testing::save(picture, input, ".png[compression=1]");
        const DecodedImage reduced = load_upright_image(input, DecodeOptions{400, 0});
        // Ten times the box: a box filter of 5 first, as the Lanczos resize would do.
        EXPECT_EQ(reduced.image.width(), 800);
        EXPECT_EQ(reduced.image.height(), 401);
        EXPECT_EQ(reduced.upright_width, 4000);
        const DecodedImage full = load_upright_image(input);
        EXPECT_EQ(full.image.width(), 4000);
        const vips::VImage ours = prepare_for_jpeg(resize_exact(reduced.image, 400, 200));
        const vips::VImage direct = prepare_for_jpeg(resize_exact(full.image, 400, 200));
        EXPECT_LT(rmse(ours, direct), 0.004);
    }
}

// A file of `size` bytes that starts with `head`; the rest is a hole, so nothing is written.
void make_sparse_file(const fs::path& path, const std::string& head, std::int64_t size) {
    write_bytes(path, head);
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
}

TEST(Decode, FilesAreJudgedByTheirFirstBytesBeforeTheyAreRead) {
    TempDir dir;
    const std::string unsupported =
        "This file is not a supported image (JPEG, PNG, WebP, HEIC, HEIF or AVIF).";
    const std::int64_t six_gb = std::int64_t{6} << 30;
    struct Case {
        std::string name;
        std::string head;
        std::string message;
    };
    const Case cases[] = {
        {"huge.jpg", "\xFF\xD8\xFF\xE0",
         "The file is too large to convert: 6144.0 MB is more than the limit of 1600.0 MB."},
        {"huge.png", "\x89PNG\r\n\x1A\n",
         "The file is too large to convert: 6144.0 MB is more than the limit of 1600.0 MB."},
        {"huge.webp", std::string("RIFF\xF0\xFF\xFF\xFFWEBPVP8 ", 16),
         "The file is too large to convert: 6144.0 MB is more than the limit of 1600.0 MB."},
        {"huge.heic",
         std::string("\0\0\0\x18"
                     "ftypheic\0\0\0\0mif1heic",
                     24),
         "The file is too large to convert: 6144.0 MB is more than the limit of 1600.0 MB."},
        {"text.jpg", "just some text", unsupported},
        {"riff.webp", "RIFF\x10\0\0\0AVI LIST", unsupported},
        // The same container holds videos and raw camera files, which name no picture brand.
        {"video.heic",
         std::string("\0\0\0\x18"
                     "ftypisom\0\0\x02\0isommp41",
                     24),
         unsupported},
        {"raw.hif",
         std::string("\0\0\0\x18"
                     "ftypcrx \0\0\0\x01"
                     "crx isom",
                     24),
         unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_sparse_file(dir / c.name, c.head, six_gb);
        EXPECT_EQ(failure_message<std::runtime_error>([&] { load_upright_image(dir / c.name); }),
                  c.message);
    }
    // Within the limit, the size alone refuses nothing: this one is refused for its content.
    make_sparse_file(dir / "large.jpg", "\xFF\xD8\xFF\xE0", 1 << 20);
    EXPECT_THROW(load_upright_image(dir / "large.jpg"), std::runtime_error);
}

// The batch program is run with a limit on its address space, which only POSIX systems have.
#if !defined(_WIN32)
extern "C" char** environ;

// Runs quorvel-batch with at most `address_space` bytes of memory and `extra` variables in its
// environment; returns its exit status.
int run_batch_program(std::vector<std::string> arguments, rlim_t address_space,
                      std::vector<std::string> extra = {}) {
    std::string program = QUORVEL_BATCH_EXE;
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view name(*variable, std::strcspn(*variable, "="));
        const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& e) {
            return e.starts_with(std::string(name) + "=");
        });
        if (!replaced) {
            envp.push_back(*variable);
        }
    }
    for (std::string& variable : extra) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        if (address_space != RLIM_INFINITY) {
            const rlimit limit{address_space, address_space};
            setrlimit(RLIMIT_AS, &limit);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string only_report(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("Quorvel_Report_")) {
            return read_bytes(entry.path());
        }
    }
    return {};
}

std::string png_chunk(const std::string& type, const std::string& data) {
    std::string chunk;
    const auto be32 = [&chunk](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            chunk += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    be32(static_cast<std::uint32_t>(data.size()));
    chunk += type + data;
    const std::string covered = type + data;
    be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(covered.data()),
                                          static_cast<uInt>(covered.size()))));
    return chunk;
}

// The start of an RGB PNG of `width` x `height` whose header reads well: IHDR, then the first
// IDAT chunk's length and type.
std::string png_head(std::uint32_t width, std::uint32_t height) {
    std::string ihdr;
    for (const std::uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            ihdr += static_cast<char>((value >> shift) & 0xFF);
        }
    }
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + png_chunk("IHDR", ihdr) +
           std::string("\x40\x00\x00\x00IDAT", 8);
}

// The checks of a PNG's chunks and of its image data, each spoilt in turn: a wrong check of a
// chunk that holds the picture fails the file, as libpng fails it; a wrong check of a text
// chunk, of IEND or of the image data's Adler-32 leaves the picture whole, and it converts.
TEST(Decode, APngFailsForAWrongCheckOnlyWhereThePictureLies) {
    const int width = 120;
    const int height = 80;
    std::string rows;
    for (int y = 0; y < height; ++y) {
        rows += '\0';
        for (int x = 0; x < width; ++x) {
            rows += {static_cast<char>(x * 2), static_cast<char>(y * 3), '\x60'};
        }
    }
    std::string data(compressBound(static_cast<uLong>(rows.size())), '\0');
    uLongf packed = data.size();
    ASSERT_EQ(
        compress2(reinterpret_cast<Bytef*>(data.data()), &packed,
                  reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()), 9),
        Z_OK);
    data.resize(packed);
    const std::string ihdr = png_head(width, height).substr(8, 25);
    const std::string text = png_chunk("tEXt", std::string("Comment\0shop", 12));
    const std::string first = png_chunk("IDAT", data.substr(0, data.size() / 2));
    const std::string second = png_chunk("IDAT", data.substr(data.size() / 2));
    const std::string iend = png_chunk("IEND", "");
    const auto spoilt = [](std::string chunk) {
        chunk.back() = static_cast<char>(chunk.back() ^ 0x55);
        return chunk;
    };
    std::string wrong_adler = data;
    wrong_adler.back() = static_cast<char>(wrong_adler.back() ^ 0x55);
    const std::string signature("\x89PNG\r\n\x1A\n", 8);
    const auto png = [&](const std::string& chunks) { return signature + chunks; };
    struct Case {
        const char* what;
        std::string file;
        bool converts;
    };
    const Case cases[] = {
        {"IHDR", png(spoilt(ihdr) + first + second + iend), false},
        {"the first IDAT", png(ihdr + spoilt(first) + second + iend), false},
        {"tEXt", png(ihdr + spoilt(text) + first + second + iend), true},
        {"IEND", png(ihdr + first + second + spoilt(iend)), true},
        {"Adler-32", png(ihdr + png_chunk("IDAT", wrong_adler) + iend), true},
    };
    TempDir dir;
    write_bytes(dir / "whole.png", png(ihdr + text + first + second + iend));
    const vips::VImage whole = load_upright_image(dir / "whole.png").image;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(dir / "spoilt.png", c.file);
        for (int run = 0; run < 3; ++run) {
            if (!c.converts) {
                EXPECT_EQ(failure_message([&] { load_upright_image(dir / "spoilt.png"); }),
                          "The PNG file is damaged or truncated.");
                continue;
            }
            const vips::VImage image = load_upright_image(dir / "spoilt.png").image;
            EXPECT_EQ(image.width(), width);
            EXPECT_EQ(rmse(image, whole), 0.0);
        }
    }
}

TEST(Decode, HugeFilesAreReadWholeOnlyForAPictureAndFailAloneInTheirBatch) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
#endif
    TempDir dir;
    const std::int64_t size = std::int64_t{1500} << 20;
    const std::string small_png = encoded(gradient_image(64, 48), ".png");
    struct Case {
        std::string name;
        std::string head;
        std::string error;
    };
    const Case cases[] = {
        // Only a picture that will be decoded has its file read whole, which does not fit.
        {"picture.png", small_png, "There is not enough memory to convert this image."},
        {"unreadable.png", "\x89PNG\r\n\x1A\n", "The PNG file is damaged or truncated."},
        {"too_large.png", png_head(20000, 20000),
         "The image is too large to convert: 20000 x 20000 pixels is more than the limit of 200 "
         "megapixels."},
        {"unreadable.jpg", std::string("\xFF\xD8\xFF\xDB\x00\x01", 6),
         "The JPEG file is damaged or truncated."},
    };
    std::vector<std::string> arguments{"--jobs", "4", "--output", (dir / "out").string()};
    for (const Case& c : cases) {
        make_sparse_file(dir / c.name, c.head, size);
        arguments.push_back((dir / c.name).string());
    }
    quorvel::testing::save(gradient_image(300, 200), dir / "good.jpg");
    arguments.push_back((dir / "good.jpg").string());
    // 1 GiB is ample for the program and its threads (with few malloc arenas, each of which
    // reserves address space), but not for one of the files.
    const int status = run_batch_program(arguments, rlim_t{1024} << 20, {"MALLOC_ARENA_MAX=2"});
    EXPECT_EQ(status, 1);  // some images failed, and the program ended normally
    const std::string report = only_report(dir / "out");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_THAT(report, HasSubstr(std::to_string(i + 1) + ". " + cases[i].name +
                                      "\n   Status: FAILED\n"));
        EXPECT_THAT(report, HasSubstr("   Error: " + cases[i].error + "\n"));
    }
    EXPECT_THAT(report, HasSubstr("5. good.jpg\n   Status: OK\n"));
}

TEST(Decode, ALargePictureNeedsNoTemporaryFile) {
    TempDir dir;
    // 7000 x 5000 RGB, 105 MB decoded: above libvips' threshold for pictures kept on disc.
    quorvel::testing::save(gradient_image(7000, 5000), dir / "large.png", ".png[compression=1]");
    const int status =
        run_batch_program({"--output", (dir / "out").string(), (dir / "large.png").string()},
                          RLIM_INFINITY, {"TMPDIR=" + (dir / "missing").string()});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::exists(dir / "out" / "large_prepared.jpg"));
}
#endif

TEST(Decode, CmykPhotoKeepsItsColours) {
    const fs::path corpus = corpus_dir();
    if (corpus.empty()) {
        GTEST_SKIP() << "no corpus";
    }
    TempDir dir;
    auto convert = [&](const char* name) {
        return read_back(convert_single_image(args_for(corpus / "jpeg/pillow" / name)
                                                  .into(dir.path())
                                                  .format(settings::OutputFormat::Png)));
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

TEST(Decode, EachImageFailsWithItsOwnMessageWhateverFailsBesideIt) {
    TempDir dir;
    quorvel::testing::save(gradient_image(800, 600), dir / "good.jpg");
    std::string half = encoded(gradient_image(640, 480), ".jpg");
    half = half.substr(0, half.size() / 2) + END_OF_IMAGE;
    std::string twelve_bit = encoded(gradient_image(64, 48), ".jpg");
    twelve_bit[twelve_bit.find("\xFF\xC0") + 4] = 12;  // the frame's sample precision
    std::string wrong_component = encoded(gradient_image(64, 48), ".jpg");
    wrong_component[wrong_component.find("\xFF\xDA") + 5] = 9;  // a component the frame lacks
    // JPEG has no room for a picture this tall; libvips would say so in its own error text.
    quorvel::testing::save(quorvel::testing::flat_image(8, 66000, {90}), dir / "tall.png");
    struct Case {
        std::string name;
        std::string bytes;  // none for the files saved above
        std::string message;
    };
    const Case cases[] = {
        {"good.jpg", "", "converted"},
        {"tall.png", "", "The picture is too large for JPEG: at most 65500 pixels a side."},
        {"bad.png", std::string("\x89PNG\r\n\x1a\n", 8) + "junk",
         "The PNG file is damaged or truncated."},
        {"bad.webp", std::string("RIFF\x20\0\0\0WEBPVP8 \x14\0\0\0", 20) + "junk",
         "The WebP file is damaged or truncated."},
        {"half.jpg", half, DAMAGED_JPEG},
        // libjpeg's own words name its internals; these are the engine's.
        {"bogus.jpg", std::string("\xFF\xD8\xFF\xDB\x00\x01", 6), DAMAGED_JPEG},
        {"deep.jpg", twelve_bit, "The JPEG file stores 12-bit samples, which are not supported."},
        {"tables_only.jpg", std::string("\xFF\xD8\xFF\xD9", 4), "The JPEG file holds no picture."},
        {"component.jpg", wrong_component, DAMAGED_JPEG},
    };
    for (const Case& c : cases) {
        if (!c.bytes.empty()) {
            write_bytes(dir / c.name, c.bytes);
        }
    }
    // Other pictures failing at the same time, as libvips records and clears their failures.
    std::atomic<bool> done{false};
    std::thread elsewhere([&done] {
        while (!done) {
            vips_error("elsewhere", "another picture's failure");
            vips_error_clear();
        }
    });
    const auto run = [&](int lane, std::vector<std::string>* messages) {
        for (int round = 0; round < 3; ++round) {
            for (const Case& c : cases) {
                ConversionArgs args = jpg_args(dir / c.name, dir.path());
                args.output_stem = c.name + std::to_string(lane) + "_" + std::to_string(round);
                messages->push_back(failure_message<std::runtime_error>([&] {
                                        convert_single_image(args);
                                    }).value_or("converted"));
            }
        }
    };
    std::vector<std::string> first, second;
    std::thread one(run, 1, &first);
    std::thread two(run, 2, &second);
    one.join();
    two.join();
    done = true;
    elsewhere.join();
    for (const std::vector<std::string>* messages : {&first, &second}) {
        ASSERT_EQ(messages->size(), 3 * std::size(cases));
        for (std::size_t i = 0; i < messages->size(); ++i) {
            EXPECT_EQ((*messages)[i], cases[i % std::size(cases)].message) << "run " << i;
        }
    }
}

}  // namespace
}  // namespace quorvel::engine
