/*
 * Tests the search that brings an encoded picture under a byte budget, first with scripted
 * encoders and then with real ones. Many TargetSize tests hand find_target_size_encoding a
 * ScriptedCodec, whose lengths come from a rule, and then read back which qualities were encoded
 * and which sizes were asked for. The TargetSizeEncodes tests run save_image_to_target_size on a
 * real photo or on noise and look at the files it leaves.
 */
#include "engine/target_size.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/numbers.h"
#include "base/text.h"
#include "engine/decode.h"
#include "engine/image.h"
#include "support/failure.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::failure_message;
using quorvel::testing::save_standard_image;
using quorvel::testing::TempDir;

// Spelled out apart from TARGET_SIZE_FAILURE_MESSAGE, so FailureMessageIsTheFixedText fails when
// the wording of that constant changes.
const std::string FAILURE =
    "The selected target size could not be reached without making the image too small. Choose "
    "a larger target size.";

// One call of the encoder: the size of the picture and the quality asked for. Equality lets whole
// lists of calls be compared.
struct Probe {
    int width;
    int height;
    int quality;
    bool operator==(const Probe&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Probe& probe) {
    return out << probe.width << "x" << probe.height << "@" << probe.quality;
}

// The length of the encoding of a picture of this size at this quality.
using SizeRule = std::function<std::int64_t(int width, int height, int quality)>;

// An encoder whose output lengths follow a rule; each encoding is filled with its quality so
// the test can tell which one was chosen. Resizing only changes the picture's size.
class ScriptedCodec {
  public:
    explicit ScriptedCodec(SizeRule rule, int parallel = 1)
        : rule_(std::move(rule)), parallel_(parallel) {}

    // The three functions capture this, so the ScriptedCodec must outlive the codec it hands out.
    // The second one ignores the given pixels and answers with a black picture of the size asked
    // for.
    TargetSizeCodec codec() {
        return {
            [this](const vips::VImage& image, int quality) {
                // The rule runs before the lock is taken, so parallel encodings do not wait for
                // each other here. The lock protects the record, whose order is then the order of
                // arrival.
                const std::int64_t length = rule_(image.width(), image.height(), quality);
                const std::lock_guard lock(mutex_);
                probes_.push_back({image.width(), image.height(), quality});
                // The qualities in these tests are at most 95 and fit in a byte, so the first byte
                // of an encoding names the quality that made it.
                return Encoding(static_cast<std::size_t>(length),
                                static_cast<unsigned char>(quality));
            },
            [this](const vips::VImage&, int width, int height) {
                const std::lock_guard lock(mutex_);
                resizes_.emplace_back(width, height);
                return vips::VImage::black(width, height);
            },
            [this](int, int) { return parallel_; },
        };
    }

    std::vector<Probe> probes() const {
        const std::lock_guard lock(mutex_);
        return probes_;
    }
    std::vector<int> qualities() const {
        std::vector<int> qualities;
        // Goes through probes(), which takes the lock itself; locking here too would deadlock, as
        // std::mutex is not recursive.
        for (const Probe& probe : probes()) {
            qualities.push_back(probe.quality);
        }
        return qualities;
    }
    std::vector<std::pair<int, int>> resizes() const {
        const std::lock_guard lock(mutex_);
        return resizes_;
    }

  private:
    SizeRule rule_;
    int parallel_;
    mutable std::mutex mutex_;
    std::vector<Probe> probes_;
    std::vector<std::pair<int, int>> resizes_;
};

// Lengths that grow with the quality: a budget of `base + q` fits every quality up to q.
SizeRule grows_with_quality(std::int64_t base) {
    return [base](int, int, int quality) { return base + quality; };
}

void expect_target_size_failure(const std::function<void()>& run) {
    // A run that throws nothing yields no message, and an empty optional does not equal FAILURE,
    // so a search that succeeds by mistake is caught as well.
    EXPECT_EQ(failure_message<std::runtime_error>(run), FAILURE);
}

TEST(TargetSize, FailureMessageIsTheFixedText) {
    EXPECT_EQ(std::string(TARGET_SIZE_FAILURE_MESSAGE), FAILURE);
}

TEST(TargetSize, QualitySearchProbes) {
    struct Case {
        const char* name;
        int quality;
        std::int64_t target_bytes;
        std::vector<int> probes;
        int chosen;  // 0: nothing fits
    };
    const Case cases[] = {
        {"everything fits", 90, 1'000'000, {55, 73, 82, 86, 88, 89, 90}, 90},
        {"nothing fits", 90, 1000, {55, 37, 28, 23, 21, 20}, 0},
        {"fits up to 60", 95, 1060, {57, 76, 66, 61, 59, 60}, 60},
        {"a budget of exactly the length fits", 90, 1090, {55, 73, 82, 86, 88, 89, 90}, 90},
        {"one byte short", 90, 1089, {55, 73, 82, 86, 88, 89, 90}, 89},
        {"lowest quality fits only", 40, 1020, {30, 24, 21, 20}, 20},
    };
    for (const settings::OutputFormat format :
         {settings::OutputFormat::Jpg, settings::OutputFormat::Webp}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(settings::name_of(format)) + ": " + c.name);
            ScriptedCodec scripted(grows_with_quality(1000));
            // 150 x 150 is below the smallest side: a single attempt, never a shrink.
            const vips::VImage image = vips::VImage::black(150, 150);
            if (c.chosen == 0) {
                expect_target_size_failure([&] {
                    find_target_size_encoding(image, format, c.quality, c.target_bytes,
                                              scripted.codec());
                });
            } else {
                const Encoding encoding = find_target_size_encoding(
                    image, format, c.quality, c.target_bytes, scripted.codec());
                // The length is checked first and fatally, since front() on an empty encoding is
                // undefined.
                ASSERT_EQ(encoding.size(), static_cast<std::size_t>(1000 + c.chosen));
                EXPECT_EQ(encoding.front(), c.chosen);
            }
            EXPECT_EQ(scripted.qualities(), c.probes);
            EXPECT_TRUE(scripted.resizes().empty());
        }
    }
}

// The next size depends on how far the last encoding was over the budget. sqrt(512000 / 2000000)
// is 0.506, yet 2200 is 0.55 of 4000, so a large overshoot is held at 0.55. The second step
// matches 0.95 x sqrt(512000 / 700000) = 0.8125, which turns 2200 into 1787 and 1650 into 1341.
TEST(TargetSize, ShrinksByTheRootOfTheOvershoot) {
    // Nothing fits at 4000 x 3000 (2,000,000 bytes at quality 20) or at 2200 x 1650 (700,000
    // bytes); every quality fits at the third size.
    const SizeRule rule = [](int width, int, int) -> std::int64_t {
        if (width == 4000) {
            return 2'000'000;
        }
        if (width == 2200) {
            return 700'000;
        }
        return 400'000;
    };
    for (const settings::OutputFormat format :
         {settings::OutputFormat::Jpg, settings::OutputFormat::Webp, settings::OutputFormat::Png}) {
        SCOPED_TRACE(settings::name_of(format));
        ScriptedCodec scripted(rule);
        const Encoding encoding = find_target_size_encoding(vips::VImage::black(4000, 3000), format,
                                                            90, 512000, scripted.codec());
        EXPECT_EQ(encoding.size(), 400'000u);
        const std::vector<std::pair<int, int>> expected_sizes = {{2200, 1650}, {1787, 1341}};
        EXPECT_EQ(scripted.resizes(), expected_sizes);
        const std::vector<Probe> probes = scripted.probes();
        ASSERT_FALSE(probes.empty());
        EXPECT_EQ(probes.back(), (Probe{1787, 1341, 90}));
        if (format == settings::OutputFormat::Png) {
            // Once per size, always at the user's quality.
            const std::vector<Probe> expected = {
                {4000, 3000, 90}, {2200, 1650, 90}, {1787, 1341, 90}};
            EXPECT_EQ(probes, expected);
        } else {
            // The two sizes where nothing fits cost 6 probes each, down to quality 20. At the
            // third size everything fits, which takes 7 probes, up to 90. Indexes 5 and 11 are
            // therefore the last probes of the first two sizes.
            EXPECT_EQ(probes.size(), 6u + 6u + 7u);
            EXPECT_EQ(probes[5], (Probe{4000, 3000, 20}));
            EXPECT_EQ(probes[11], (Probe{2200, 1650, 20}));
        }
    }
}

// A factor of 0.55 would turn 1000 x 200 into 550 x 110, and the height is raised to the smallest
// side, 160. The search gives up after that size although the width could still shrink, so one
// side at the floor ends it.
TEST(TargetSize, EachSideStopsAtTheSmallestSide) {
    for (const settings::OutputFormat format :
         {settings::OutputFormat::Jpg, settings::OutputFormat::Png}) {
        SCOPED_TRACE(settings::name_of(format));
        ScriptedCodec scripted([](int, int, int) { return 10'000'000; });
        expect_target_size_failure([&] {
            find_target_size_encoding(vips::VImage::black(1000, 200), format, 90, 512000,
                                      scripted.codec());
        });
        const std::vector<std::pair<int, int>> expected_sizes = {{550, 160}};
        EXPECT_EQ(scripted.resizes(), expected_sizes);
        EXPECT_EQ(scripted.probes().back(),
                  (Probe{550, 160, format == settings::OutputFormat::Png ? 90 : 20}));
    }
}

// Both sides are already below 160, so no resize is tried: a PNG is encoded once, and the other
// formats go through the 6 probes of a search where nothing fits.
TEST(TargetSize, SmallPictureGetsOneAttempt) {
    for (const settings::OutputFormat format :
         {settings::OutputFormat::Jpg, settings::OutputFormat::Webp, settings::OutputFormat::Png}) {
        SCOPED_TRACE(settings::name_of(format));
        ScriptedCodec scripted([](int, int, int) { return 600'000; });
        expect_target_size_failure([&] {
            find_target_size_encoding(vips::VImage::black(150, 150), format, 90, 512000,
                                      scripted.codec());
        });
        EXPECT_TRUE(scripted.resizes().empty());
        EXPECT_EQ(scripted.probes().size(), format == settings::OutputFormat::Png ? 1u : 6u);
    }
}

// Fourteen attempts are the original size and 13 shrunk ones. After 13 steps of 0.9 the height is
// still about 2033, far above 160, so the count ends the search and not the size.
TEST(TargetSize, AtMostFourteenAttempts) {
    // Always one byte over: the factor stays at its upper limit 0.9 and the picture never
    // gets near the smallest side.
    for (const settings::OutputFormat format :
         {settings::OutputFormat::Jpg, settings::OutputFormat::Png}) {
        SCOPED_TRACE(settings::name_of(format));
        ScriptedCodec scripted([](int, int, int) { return 512'001; });
        expect_target_size_failure([&] {
            find_target_size_encoding(vips::VImage::black(10000, 8000), format, 90, 512000,
                                      scripted.codec());
        });
        const std::vector<std::pair<int, int>> resizes = scripted.resizes();
        ASSERT_EQ(resizes.size(), 13u);
        int width = 10000;
        int height = 8000;
        for (const auto& [new_width, new_height] : resizes) {
            // Each size follows from the previous rounded one: 6561 x 0.9 = 5904.9 becomes 5905,
            // and the next step starts from 5905. Working from 10000 each time could differ by a
            // pixel.
            width = static_cast<int>(base::round_half_even(width * 0.9));
            height = static_cast<int>(base::round_half_even(height * 0.9));
            EXPECT_EQ(new_width, width);
            EXPECT_EQ(new_height, height);
        }
        std::set<std::pair<int, int>> sizes_encoded;
        for (const Probe& probe : scripted.probes()) {
            sizes_encoded.emplace(probe.width, probe.height);
        }
        EXPECT_EQ(sizes_encoded.size(), 14u);
        EXPECT_EQ(scripted.probes().size(), format == settings::OutputFormat::Png ? 14u : 14u * 6u);
    }
}

// A length equal to the budget fits, so the first encoding is returned at the user's quality and
// no smaller size is tried.
TEST(TargetSize, PngFitsAtItsFirstEncoding) {
    ScriptedCodec scripted([](int, int, int) { return 512000; });
    const Encoding encoding = find_target_size_encoding(
        vips::VImage::black(3000, 2000), settings::OutputFormat::Png, 70, 512000, scripted.codec());
    EXPECT_EQ(encoding.size(), 512000u);
    const std::vector<Probe> expected = {{3000, 2000, 70}};
    EXPECT_EQ(scripted.probes(), expected);
}

// The rule gives at least 20 bytes at the lowest quality, which a budget of 0 cannot hold. The
// search must fail before it calls the encoder, as the empty record shows.
TEST(TargetSize, EmptyBudgetFailsWithoutEncoding) {
    ScriptedCodec scripted(grows_with_quality(0));
    expect_target_size_failure([&] {
        find_target_size_encoding(vips::VImage::black(2000, 2000), settings::OutputFormat::Jpg, 90,
                                  0, scripted.codec());
    });
    EXPECT_TRUE(scripted.probes().empty());
}

// Runs the same search one quality at a time and then with parallel encodings, and demands the
// same outcome. The parallel run may encode extra qualities, but it must include those the
// sequential one needed and must not encode a quality twice.
TEST(TargetSize, ParallelProbesDecideLikeTheSequentialSearch) {
    // Lengths that do not simply grow with the quality, so that a search taking a different
    // path would end on a different encoding.
    const auto fits_up_to = [](int limit, bool bumpy) -> SizeRule {
        return [limit, bumpy](int, int, int quality) -> std::int64_t {
            // With bumpy, multiples of 3 do not fit. At quality 95 and limit 96 the first probe,
            // 57, fails for that reason, and the search goes down and ends at 53 although 95 would
            // fit.
            const bool fits = quality <= limit && !(bumpy && quality % 3 == 0);
            return fits ? 1000 : 2000;
        };
    };
    // The first byte of the encoding found, or the search's failure.
    const auto outcome = [](int quality, const TargetSizeCodec& codec) {
        std::string first;
        const std::optional<std::string> failure = failure_message<std::runtime_error>([&] {
            first = std::to_string(find_target_size_encoding(vips::VImage::black(150, 150),
                                                             settings::OutputFormat::Webp, quality,
                                                             1000, codec)
                                       .front());
        });
        return failure.value_or(first);
    };
    for (const bool bumpy : {false, true}) {
        for (const int quality : {40, 90, 95}) {
            // The limits reach past both ends: at 19 not even quality 20 fits, and at 96 the limit
            // no longer rules out any quality tried.
            for (int limit = 19; limit <= 96; ++limit) {
                ScriptedCodec sequential(fits_up_to(limit, bumpy));
                const std::string expected = outcome(quality, sequential.codec());
                const std::vector<int> decisive = sequential.qualities();
                // A halving search has 3, 7 or 15 possible midpoints within its next two, three or
                // four steps.
                for (const int parallel : {3, 7, 15}) {
                    SCOPED_TRACE("bumpy " + std::to_string(bumpy) + ", quality " +
                                 std::to_string(quality) + ", limit " + std::to_string(limit) +
                                 ", parallel " + std::to_string(parallel));
                    ScriptedCodec ahead(fits_up_to(limit, bumpy), parallel);
                    EXPECT_EQ(outcome(quality, ahead.codec()), expected);
                    const std::vector<int> probed = ahead.qualities();
                    const std::set<int> probed_set(probed.begin(), probed.end());
                    EXPECT_EQ(probed_set.size(), probed.size()) << "a quality encoded twice";
                    for (const int q : decisive) {
                        EXPECT_TRUE(probed_set.count(q)) << q;
                    }
                }
            }
        }
    }
}

// An exception from the encoder must reach the caller as it is and not be taken for a quality that
// does not fit. From 90 the search tries 55, which fits with 10 bytes, and then 73, which throws.
TEST(TargetSize, EncoderFailurePassesThrough) {
    for (const int parallel : {1, 7}) {
        SCOPED_TRACE(parallel);
        TargetSizeCodec codec{
            [](const vips::VImage&, int quality) -> Encoding {
                if (quality == 73) {
                    throw std::runtime_error("encoder broke");
                }
                return Encoding(10);
            },
            [](const vips::VImage& image, int, int) { return image; },
            [parallel](int, int) { return parallel; },
        };
        EXPECT_EQ(failure_message<std::runtime_error>([&] {
                      find_target_size_encoding(vips::VImage::black(300, 300),
                                                settings::OutputFormat::Jpg, 90, 512000, codec);
                  }),
                  "encoder broke");
    }
}

TEST(TargetSize, CallersImageIsUnchanged) {
    // A real resize of a picture with content; the encoder looks at the pixels it is given.
    const vips::VImage image = vips::VImage::xyz(400, 300)[0].cast(VIPS_FORMAT_UCHAR);
    const double mean_before = image.avg();
    std::vector<std::pair<int, int>> encoded_sizes;
    // 400 x 300 gives 5000 bytes against a budget of 1000, so the factor is held at 0.55 and the
    // second picture is 220 x 165, narrow enough for the 100-byte answer. The last member is an
    // empty function, which the search has to accept.
    TargetSizeCodec codec{
        [&](const vips::VImage& picture, int) {
            encoded_sizes.emplace_back(picture.width(), picture.height());
            return Encoding(picture.width() > 250 ? 5000 : 100);
        },
        resize_exact,
        {},
    };
    const Encoding encoding =
        find_target_size_encoding(image, settings::OutputFormat::Png, 90, 1000, codec);
    EXPECT_EQ(encoding.size(), 100u);
    const std::vector<std::pair<int, int>> expected = {{400, 300}, {220, 165}};
    EXPECT_EQ(encoded_sizes, expected);
    EXPECT_EQ(image.width(), 400);
    EXPECT_EQ(image.height(), 300);
    EXPECT_EQ(image.avg(), mean_before);
}

Encoding read_file(const fs::path& path) {
    // Binary mode keeps line-end translation on Windows from changing the bytes. A file that
    // cannot be opened gives an empty Encoding.
    std::ifstream in(path, std::ios::binary);
    return Encoding(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    return files;
}

// Fine detail in every pixel, which no encoder can squeeze much.
vips::VImage noisy_picture(int width, int height, int seed) {
    std::vector<vips::VImage> bands;
    for (int band = 0; band < 3; ++band) {
        // Each band gets its own seed: picture seeds 1, 2 and 3 become 3 to 5, 6 to 8 and 9 to 11.
        // The cast clips values outside 0 to 255, which a sigma of 80 around 128 produces.
        bands.push_back(vips::VImage::gaussnoise(width, height,
                                                 vips::VImage::option()
                                                     ->set("mean", 128.0)
                                                     ->set("sigma", 80.0)
                                                     ->set("seed", seed * 3 + band))
                            .cast(VIPS_FORMAT_UCHAR));
    }
    return vips::VImage::bandjoin(bands).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// A large real camera photo, upright, as the pipeline hands it over; empty without the corpus.
vips::VImage camera_photo() {
    const fs::path corpus = quorvel::testing::corpus_dir();
    if (corpus.empty()) {
        return {};
    }
    return load_upright_image(corpus / "orientation" / "exif-samples_canon_hdr_NO.jpg").image;
}

// The budget is the exact length of the standard save at quality 90, so 90 fits and is the highest
// quality allowed. The result must then be the same file byte for byte, which shows that the
// search neither alters the picture nor encodes it differently.
TEST(TargetSizeEncodes, StandardSaveWhenTheUsersQualityFits) {
    const vips::VImage photo = camera_photo();
    if (photo.get_image() == nullptr) {
        GTEST_SKIP() << "no test corpus";
    }
    // Lazy pictures, as the pipeline hands them over: the search must encode the same pixels.
    const vips::VImage picture = resize_exact(photo, 600, 800);
    // The x coordinate serves as alpha: 0 at the left edge, rising to 255 and clipped there for
    // the rest of the 600 columns.
    const vips::VImage with_alpha =
        picture.bandjoin(vips::VImage::xyz(600, 800)[0].cast(VIPS_FORMAT_UCHAR));
    // Alpha from a transparent key colour, which a JPEG ignores rather than flattens: the
    // dark transparent pixels must stay dark, so the mark must survive the search.
    vips::VImage key_colour = picture.bandjoin((picture[0] > 60).ifthenelse(255, 0));
    key_colour.set(KEY_COLOUR_ALPHA_FIELD, 1);
    struct Case {
        const char* name;
        vips::VImage image;
        settings::OutputFormat format;
    };
    const Case cases[] = {
        {"photo", picture, settings::OutputFormat::Jpg},
        {"photo", picture, settings::OutputFormat::Webp},
        {"photo", picture, settings::OutputFormat::Png},
        {"with alpha", with_alpha, settings::OutputFormat::Jpg},
        {"with alpha", with_alpha, settings::OutputFormat::Webp},
        {"key colour", key_colour, settings::OutputFormat::Jpg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " as " + std::string(settings::name_of(c.format)));
        TempDir dir;
        const fs::path standard = save_standard_image(c.image, dir / "standard", c.format, 90);
        const Encoding expected = read_file(standard);
        // A budget of exactly the standard encoding's length.
        const fs::path written = save_image_to_target_size(
            c.image, dir / "target", c.format, 90, static_cast<std::int64_t>(expected.size()));
        EXPECT_EQ(written, dir / "target");
        EXPECT_TRUE(read_file(written) == expected) << "the bytes differ from the standard save";
    }
}

TEST(TargetSizeEncodes, LargePhotoFitsUnder500KB) {
    const vips::VImage photo = camera_photo();
    if (photo.get_image() == nullptr) {
        GTEST_SKIP() << "no test corpus";
    }
    ASSERT_EQ(photo.width(), 1536);
    ASSERT_EQ(photo.height(), 2048);
    for (const settings::OutputFormat format :
         {settings::OutputFormat::Jpg, settings::OutputFormat::Webp}) {
        SCOPED_TRACE(settings::name_of(format));
        TempDir dir;
        const fs::path written = save_image_to_target_size(photo, dir / "out", format, 90, 512000);
        const Encoding bytes = read_file(written);
        EXPECT_LE(bytes.size(), 512000u);
        const vips::VImage output =
            vips::VImage::new_from_file(base::path_to_utf8(written).c_str());
        EXPECT_EQ(output.width(), 1536);
        EXPECT_EQ(output.height(), 2048);
        // The photo fits at its own size: the file is the encoding at the highest quality up
        // to 90 that fits (the lengths grow with the quality, so the search finds it).
        int quality = 90;
        Encoding encoding = encode_image_bytes(photo, format, quality);
        // Walks down one quality at a time, which is slower than halving but independent of the
        // search under test, and stops at 20, the lowest quality.
        while (encoding.size() > 512000u && quality > 20) {
            encoding = encode_image_bytes(photo, format, --quality);
        }
        SCOPED_TRACE(quality);
        EXPECT_TRUE(bytes == encoding);
        EXPECT_EQ(files_in(dir.path()).size(), 1u);
    }
}

TEST(TargetSizeEncodes, NoisyPictureShrinksUntilItFits) {
    const vips::VImage picture = noisy_picture(3000, 2000, 1);
    TempDir dir;
    const fs::path written = save_image_to_target_size(picture, dir / "out.jpg",
                                                       settings::OutputFormat::Jpg, 90, 512000);
    EXPECT_LE(fs::file_size(written), 512000u);
    const vips::VImage output = vips::VImage::new_from_file(base::path_to_utf8(written).c_str());
    EXPECT_LT(output.width(), 3000);
    // Both sides shrink by the same factor but are rounded separately, so the ratio of 3000 to
    // 2000 may move slightly away from 1.5.
    EXPECT_NEAR(static_cast<double>(output.width()) / output.height(), 1.5, 0.01);
    EXPECT_EQ(files_in(dir.path()).size(), 1u);
}

// The picture can shrink until a side reaches 160, and the budget of 51,200 bytes is missed at
// each size tried. The save must then throw the fixed message and leave the directory empty.
TEST(TargetSizeEncodes, ScreenshotThatCannotFitLeavesNoFile) {
    // Full of fine detail, a PNG of it stays far above 50 KB even at 160 x 160.
    const vips::VImage screenshot = noisy_picture(800, 600, 2);
    TempDir dir;
    const fs::path output = dir / "screenshot_prepared.png";
    expect_target_size_failure([&] {
        save_image_to_target_size(screenshot, output, settings::OutputFormat::Png, 90, 50 * 1024);
    });
    EXPECT_TRUE(files_in(dir.path()).empty());
}

// The name given is already in use, so the save asks the callback for another path and returns the
// one it wrote. The existing file must keep its 14 bytes.
TEST(TargetSizeEncodes, TakenNameMovesToTheNextFreeOne) {
    TempDir dir;
    const fs::path taken = dir / "photo_prepared.jpg";
    std::ofstream(taken) << "someone else's";
    const fs::path written =
        save_image_to_target_size(noisy_picture(300, 200, 3), taken, settings::OutputFormat::Jpg,
                                  90, 512000, [&] { return dir / "photo_prepared_2.jpg"; });
    EXPECT_EQ(written, dir / "photo_prepared_2.jpg");
    EXPECT_EQ(read_file(taken).size(), std::string("someone else's").size());
    // Even uncompressed, 300 x 200 x 3 is 180,000 bytes, well under the budget, so the picture
    // keeps its width.
    EXPECT_EQ(vips::VImage::new_from_file(base::path_to_utf8(written).c_str()).width(), 300);
}

}  // namespace
}  // namespace quorvel::engine
