// Every file of the shared corpus of real-world images goes through the whole pipeline: files
// that trusted decoders read must convert, broken files must fail cleanly, and nothing may
// crash, hang or leave a file behind.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "base/numbers.h"
#include "engine/image.h"
#include "engine/naming.h"
#include "engine/pipeline.h"
#include "support/conversion_args.h"
#include "support/corpus.h"
#include "support/failure.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::corpus_dir;
using quorvel::testing::corpus_manifest;
using quorvel::testing::CorpusFile;
using quorvel::testing::failure_message;
using quorvel::testing::read_back;
using quorvel::testing::rmse;
using quorvel::testing::TempDir;

// A hang must fail the run instead of stalling it: a conversion that takes far longer than
// any file of the corpus needs ends the process with a message.
class Watchdog {
  public:
    Watchdog(std::string what, int seconds)
        : what_(std::move(what)), thread_([this, seconds] {
              const auto deadline =
                  std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
              while (!done_) {
                  if (std::chrono::steady_clock::now() > deadline) {
                      std::fprintf(stderr, "conversion of %s did not finish in %d s\n",
                                   what_.c_str(), seconds);
                      std::abort();
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~Watchdog() {
        done_ = true;
        thread_.join();
    }

  private:
    std::string what_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

std::pair<int, int> expected_size(const std::string& upright_wxh, int max_width) {
    const auto x = upright_wxh.find('x');
    const int width = std::stoi(upright_wxh.substr(0, x));
    const int height = std::stoi(upright_wxh.substr(x + 1));
    if (width <= max_width) {
        return {width, height};
    }
    const double ratio = static_cast<double>(max_width) / width;
    return {max_width, static_cast<int>(std::max(1LL, base::round_half_even(height * ratio)))};
}

// The pixels of an upright size "WxH"; 0 where the manifest gives none.
std::int64_t pixels_of(const std::string& upright_wxh) {
    const auto x = upright_wxh.find('x');
    if (x == std::string::npos) {
        return 0;
    }
    return std::int64_t{std::stoi(upright_wxh.substr(0, x))} * std::stoi(upright_wxh.substr(x + 1));
}

// Orientation sets whose upright pixels can be compared with a reference picture.
std::string reference_for(const std::string& file) {
    if (file.find("recurser_Landscape_") != std::string::npos) {
        return "orientation/recurser_Landscape_1.jpg";
    }
    if (file.find("recurser_Portrait_") != std::string::npos) {
        return "orientation/recurser_Portrait_1.jpg";
    }
    if (file.find("pillow_hopper") != std::string::npos) {
        return file.ends_with(".webp") ? "orientation/pillow_hopper.webp"
                                       : "orientation/pillow_hopper.jpg";
    }
    return {};
}

// Damaged JPEGs are judged by what their picture lost, where the manifest follows whether
// other decoders read them. All but the last decode to noise or broken stripes (libjpeg
// reads them only with warnings); the last one is a complete progressive picture that lacks
// only the last byte of its end marker.
struct Judged {
    const char* file;
    const char* expected;
    const char* upright_wxh;
};
constexpr Judged JUDGED_BY_THEIR_PICTURE[] = {
    // Noise; a sequential scan whose header asks for part of the coefficients only.
    {"fuzz/jpeg/11eca443ac99eb2d2f7b7dac62a4ecb58257b9b7-5.jpg", "fail cleanly", ""},
    {"fuzz/jpeg/ff4a5cd05efdc19ab7e6fc43d01f2fb68699fdd2-1.jpg", "fail cleanly", ""},
    // Noise, and its data ends before the last row of blocks is complete.
    {"fuzz/jpeg/775d8954c51b5df639980865cb71f93642f71e2e-8.jpg", "fail cleanly", ""},
    // Its third scan's data ends in the last row of blocks.
    {"fuzz/jpeg/ac3cebe2394e826218ac8d863a9dae7004b1bcdb-1.jpg", "fail cleanly", ""},
    // Garbled; its third scan ends 17 bytes before the marker that follows.
    {"fuzz/jpeg/cedd35db3d4db0487f38d9355ef92247afda099b-1.jpg", "fail cleanly", ""},
    // Noise; its fifth scan ends 132 bytes before the next scan.
    {"fuzz/jpeg/f17baa0efdb0086b89ef92439debe0c03dc3ec90-2.jpg", "fail cleanly", ""},
    // Noise, and a photo whose top right is a dark stripe: the decoder finishes the last block
    // 400 bytes before the end marker, and what lies between reads on as the scan's blocks.
    {"fuzz/jpeg/4bf9097b25424888aa462ecd4a81956ff7802d35-5.jpg", "fail cleanly", ""},
    {"fuzz/jpeg/d85efb1c1e0913a8c592c69028732a049670563b-2.jpg", "fail cleanly", ""},
    // Stripes: the decoder skips 1214 bytes to find its first restart marker, and so on.
    {"jpeg/pillow/hopper_bad_exif.jpg", "fail cleanly", ""},
    {"jpeg/pillow/truncated_jpeg.jpg", "convert", "100x100"},
};

std::vector<CorpusFile> corpus_cases() {
    std::vector<CorpusFile> cases = corpus_manifest();
    for (CorpusFile& entry : cases) {
        for (const Judged& judged : JUDGED_BY_THEIR_PICTURE) {
            if (entry.file == judged.file) {
                entry.expected = judged.expected;
                entry.upright_wxh = judged.upright_wxh;
            }
        }
    }
    return cases;
}

class CorpusTest : public ::testing::TestWithParam<CorpusFile> {
  protected:
    TempDir dir;

    // A 200-megapixel photo, decoded whole, takes 40 s on two cores under the sanitizers.
    fs::path convert(const fs::path& input, const std::string& stem, int seconds = 60) {
        const ConversionArgs args = quorvel::testing::args_for(input).into(dir.path()).stem(stem);
        Watchdog watchdog(input.string(), seconds);
        return convert_single_image(args);
    }
    bool folder_is_empty() const { return fs::is_empty(dir.path()); }
};

TEST_P(CorpusTest, ConvertsOrFailsCleanly) {
    const CorpusFile& entry = GetParam();
    const fs::path input = corpus_dir() / entry.file;
    SCOPED_TRACE(entry.file + " (" + entry.expected + ")");

    fs::path written;
    const std::string failure =
        failure_message([&] {
            written = convert(input, "out", pixels_of(entry.upright_wxh) > 50'000'000 ? 240 : 60);
        }).value_or("");

    if (entry.expected == "convert") {
        ASSERT_TRUE(failure.empty()) << failure;
        const vips::VImage output = read_back(written);
        const auto [width, height] = expected_size(entry.upright_wxh, 1600);
        EXPECT_EQ(output.width(), width);
        EXPECT_EQ(output.height(), height);
        EXPECT_EQ(output.get_typeof(VIPS_META_ORIENTATION), 0u);
        const std::string reference = reference_for(entry.file);
        if (!reference.empty()) {
            const vips::VImage expected = read_back(convert(corpus_dir() / reference, "reference"));
            // A correct turn differs from the reference by compression noise only (about
            // 0.01 to 0.04); a wrong one by a third of full scale.
            EXPECT_LT(rmse(output, expected), 0.08);
        }
    } else if (entry.expected == "fail cleanly") {
        EXPECT_FALSE(failure.empty()) << "converted to " << written;
        EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
        EXPECT_TRUE(folder_is_empty());
        EXPECT_EQ(create_unique_output_path(dir.path(), "out", ".jpg").filename(),
                  "out_prepared.jpg");
    } else {
        // Decoders disagree on these; either outcome is fine when it is clean.
        if (failure.empty()) {
            EXPECT_GT(read_back(written).width(), 0);
        } else {
            EXPECT_TRUE(folder_is_empty());
        }
    }
}

std::string test_name(const ::testing::TestParamInfo<CorpusFile>& info) {
    std::string name = info.param.file;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(SharedCorpus, CorpusTest, ::testing::ValuesIn(corpus_cases()), test_name);
// Photos from phones and cameras: upright by the container's own turn, never by their EXIF
// tag a second time (the 200-megapixel portrait says "rotate 90" and is stored upright).
INSTANTIATE_TEST_SUITE_P(HeifCorpus, CorpusTest,
                         ::testing::ValuesIn(quorvel::testing::heif_corpus_manifest()), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CorpusTest);

}  // namespace
}  // namespace quorvel::engine
