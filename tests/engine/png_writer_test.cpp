/*
 * Checks that PNG files from the encoder are valid, decode to the original pixels and hold the
 * same filtered rows as libpng's output. Generated pixels go through encode_png or
 * encode_image_bytes, and the bytes are then decoded by libpng, libspng and Pillow, or taken apart
 * chunk by chunk here. On POSIX systems the last test also starves a save of memory and of file
 * space, with the memory half running in a freshly executed copy of the test program.
 */
#include "engine/png_writer.h"

#if !defined(_WIN32)
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include "engine/encoders.h"
#include "engine/image.h"
#include "support/failure.h"
#if !defined(_WIN32)
#include "support/file_size_limit.h"
#endif
#include "support/images.h"
#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::corpus_dir;
using quorvel::testing::failure_message;
using quorvel::testing::read_bytes;
using quorvel::testing::save_standard_image;
using quorvel::testing::TempDir;
using ::testing::Optional;
using ::testing::StartsWith;

using Bytes = std::vector<unsigned char>;

// A libvips image holding its own copy of the pixels.
vips::VImage pixels_image(const void* data, std::size_t size, int width, int height, int bands,
                          VipsBandFormat format) {
    return vips::VImage(vips_image_new_from_memory_copy(data, size, width, height, bands, format));
}

// Smooth ramps, flat patches and noise, so that every row filter gets its turn.
Bytes test_pixels(int width, int height, int channels, unsigned seed) {
    std::mt19937 random(seed);
    Bytes pixels(static_cast<std::size_t>(width) * height * channels);
    std::size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Picks 16 x 16 patches whose column and row numbers add up to a multiple of 5. At x =
            // 40, y = 50 the sum is 2 + 3, so the pixel is flat.
            const bool flat = (x / 16 + y / 16) % 5 == 0;
            for (int c = 0; c < channels; ++c) {
                // Each channel climbs at its own slope, channel 1 as x * 2 + y * 2. Sums above 255
                // wrap in the cast to a byte, which puts sharp edges into the ramps.
                const unsigned ramp = static_cast<unsigned>(x * (c + 1) + y * (3 - c % 3));
                pixels[i++] = static_cast<unsigned char>(flat ? 40 * c : ramp + random() % 9);
            }
        }
    }
    return pixels;
}

// The common form in which originals and decoder results are compared; equality covers the
// dimensions as well as the pixels.
struct Decoded {
    int width = 0;
    int height = 0;
    int channels = 0;
    Bytes pixels;
    bool operator==(const Decoded&) const = default;
};

// libpng, through libvips' PNG loader, which fails on any error.
Decoded decode_with_libpng(const Encoding& png) {
    // libvips opens images lazily, so copy_memory is what runs the full decode and puts the pixels
    // in one block that data() can point at.
    const vips::VImage image =
        vips::VImage::new_from_buffer(png.data(), png.size(), "",
                                      vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_WARNING))
            .copy_memory();
    const auto* data = static_cast<const unsigned char*>(image.data());
    EXPECT_EQ(image.format(), VIPS_FORMAT_UCHAR);
    return {image.width(), image.height(), image.bands(),
            Bytes(data,
                  data + static_cast<std::size_t>(image.width()) * image.height() * image.bands())};
}

// Decodes to the file's own pixel format, so no conversion can hide a wrong colour type. A refused
// header gives an empty Decoded.
Decoded decode_with_spng(const Encoding& png) {
    spng_ctx* ctx = spng_ctx_new(0);
    struct Free {
        spng_ctx* ctx;
        ~Free() { spng_ctx_free(ctx); }
    } free_ctx{ctx};
    Decoded out;
    spng_ihdr ihdr{};
    std::size_t size = 0;
    if (spng_set_png_buffer(ctx, png.data(), png.size()) != 0 || spng_get_ihdr(ctx, &ihdr) != 0 ||
        spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size) != 0) {
        ADD_FAILURE() << "libspng refused the header";
        return out;
    }
    out.pixels.resize(size);
    const int status = spng_decode_image(ctx, out.pixels.data(), size, SPNG_FMT_PNG, 0);
    EXPECT_EQ(status, 0) << spng_strerror(status);
    EXPECT_EQ(ihdr.bit_depth, 8);
    // Indexed by the PNG colour type: 0 grey, 2 RGB, 4 grey with alpha, 6 RGBA. The palette type 3
    // gives 0 channels and so fails the comparison.
    const int channels[] = {1, 0, 3, 0, 2, 0, 4};
    out.width = static_cast<int>(ihdr.width);
    out.height = static_cast<int>(ihdr.height);
    out.channels = channels[ihdr.color_type];
    return out;
}

// Pillow writes "MODE\n" and the pixel bytes beside each file, as FILE.raw.
void decode_with_pillow(const TempDir& dir, const std::vector<fs::path>& files) {
    const fs::path script = dir / "pillow_decode.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python reads it.
    std::ofstream(script) << "import sys\n"
                             "from PIL import Image\n"
                             "for path in sys.argv[1:]:\n"
                             "    with Image.open(path) as image:\n"
                             "        image.load()\n"
                             "        with open(path + '.raw', 'wb') as out:\n"
                             "            out.write(image.mode.encode() + b'\\n' + "
                             "image.tobytes())\n";
    std::string command = "/usr/bin/python3 ";
    command += script.string();
    for (const fs::path& file : files) {
        command += ' ';
        command += file.string();
    }
    ASSERT_EQ(std::system(command.c_str()), 0) << "Pillow (python3-pil) could not read the files";
}

// Recovers the filtered rows by joining the data of the IDAT chunks, which together form one zlib
// stream, and inflating it. size is both the expected length and the capacity of the output.
Bytes inflate_image_data(const Encoding& png, std::size_t size) {
    Bytes zlib_stream;
    // An 8-byte signature comes first. A chunk is a 4-byte big-endian length, a 4-byte type, the
    // data and a 4-byte checksum, so IHDR with its 13 data bytes takes 25 and the next chunk
    // starts at 33.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length =
            (std::uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        if (std::string(png.begin() + at + 4, png.begin() + at + 8) == "IDAT") {
            zlib_stream.insert(zlib_stream.end(), png.begin() + at + 8,
                               png.begin() + at + 8 + length);
        }
        at += 12 + length;
    }
    Bytes filtered(size);
    // Goes in as the room available and comes out as the bytes written, so a stream that is too
    // short shows up as a smaller value.
    uLongf filtered_size = size;
    EXPECT_EQ(uncompress(filtered.data(), &filtered_size, zlib_stream.data(), zlib_stream.size()),
              Z_OK);
    EXPECT_EQ(filtered_size, size);
    return filtered;
}

// Lists the chunk types in file order, with a run of equal neighbours counted once. IHDR, IDAT,
// IDAT, IEND gives three entries, while an IDAT after some other chunk would be listed again.
std::vector<std::string> chunk_types(const Encoding& png) {
    std::vector<std::string> types;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length =
            (std::uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        if (types.empty() || types.back() != type) {
            types.push_back(type);
        }
        at += 12 + length;
    }
    return types;
}

// Seven cases in four pixel modes give 28 files. Each is decoded from memory at once, then kept on
// disk so that pngcheck and Pillow can go through the whole set in one run.
TEST(PngWriter, EveryModeAndOddSizeDecodesBitExactInLibpngLibspngAndPillow) {
    struct Case {
        int width;
        int height;
        PngWriterOptions options;
    };
    PngWriterOptions one_row_bands;
    one_row_bands.band_bytes = 1;  // each row its own band: a join after every row
    PngWriterOptions short_bands;
    short_bands.band_bytes = 200;
    short_bands.threads = 3;
    const Case cases[] = {
        {1, 1, {}},
        {1, 30000, {}},
        {1, 30000, short_bands},
        {30000, 1, {}},
        {333, 77, {}},  // rows of 333 x channels bytes: no multiple of any vector width
        {61, 53, one_row_bands},
        {997, 611, {}},  // several bands at the default size
    };
    const char* modes[] = {"L", "LA", "RGB", "RGBA"};
    TempDir dir;
    std::vector<fs::path> files;
    std::vector<Decoded> originals;
    unsigned seed = 1;
    for (const Case& c : cases) {
        for (int channels = 1; channels <= 4; ++channels) {
            SCOPED_TRACE(std::string(modes[channels - 1]) + " " + std::to_string(c.width) + "x" +
                         std::to_string(c.height) + " bands of " +
                         std::to_string(c.options.band_bytes));
            Decoded original{c.width, c.height, channels,
                             test_pixels(c.width, c.height, channels, seed++)};
            const Encoding png =
                encode_png(original.pixels, c.width, c.height, channels, c.options);
            EXPECT_EQ(chunk_types(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
            EXPECT_EQ(decode_with_libpng(png), original);
            EXPECT_EQ(decode_with_spng(png), original);
            files.push_back(dir / ("case" + std::to_string(files.size()) + ".png"));
            quorvel::testing::write_bytes(
                files.back(),
                std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
            originals.push_back(std::move(original));
        }
    }

    std::string pngcheck = "pngcheck -q";
    for (const fs::path& file : files) {
        pngcheck += ' ';
        pngcheck += file.string();
    }
    pngcheck += " >/dev/null";
    EXPECT_EQ(std::system(pngcheck.c_str()), 0) << "pngcheck found a fault (or is not installed)";

    decode_with_pillow(dir, files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        const Decoded& original = originals[i];
        const std::string expected = std::string(modes[original.channels - 1]) + "\n" +
                                     std::string(original.pixels.begin(), original.pixels.end());
        EXPECT_TRUE(read_bytes(files[i].string() + ".raw") == expected);
    }
}

// Inflates both files down to the filtered rows and compares those. Each row starts with the
// number of its filter, so equal bytes mean equal choices, however the two deflate streams differ.
TEST(PngWriter, ChoosesTheSameRowFiltersAsLibpng) {
    std::vector<std::pair<std::string, vips::VImage>> pictures;
    for (int channels = 1; channels <= 4; ++channels) {
        const Bytes pixels = test_pixels(301, 157, channels, 99 + channels);
        pictures.emplace_back(
            "synthetic " + std::to_string(channels),
            pixels_image(pixels.data(), pixels.size(), 301, 157, channels, VIPS_FORMAT_UCHAR)
                .copy(vips::VImage::option()->set(
                    "interpretation",
                    channels >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W)));
    }
    const fs::path corpus = corpus_dir();
    if (!corpus.empty()) {
        pictures.emplace_back(
            "canon photo",
            quorvel::testing::read_back(corpus / "orientation/exif-samples_canon_hdr_NO.jpg"));
    }
    for (const auto& [name, picture] : pictures) {
        SCOPED_TRACE(name);
        void* buffer = nullptr;
        std::size_t size = 0;
        picture.write_to_buffer(".png", &buffer, &size,
                                vips::VImage::option()
                                    ->set("compression", 9)
                                    ->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL)
                                    ->set("strip", true));
        // libvips allocated the buffer through GLib, so the bytes are copied into an Encoding
        // first and then released with g_free.
        const Encoding by_libpng(static_cast<unsigned char*>(buffer),
                                 static_cast<unsigned char*>(buffer) + size);
        g_free(buffer);
        const Encoding ours = encode_image_bytes(picture, settings::OutputFormat::Png, 90);
        // One filter byte precedes the samples of each row: 301 x 157 with 3 channels gives 157 x
        // (903 + 1) = 141,928 bytes.
        const std::size_t filtered_size =
            static_cast<std::size_t>(picture.height()) * (picture.width() * picture.bands() + 1);
        EXPECT_TRUE(inflate_image_data(ours, filtered_size) ==
                    inflate_image_data(by_libpng, filtered_size));
        // Same filtered rows, and the better deflate makes the file no larger.
        EXPECT_LE(ours.size(), by_libpng.size());
    }
}

// Memory and file-size limits on one process are POSIX's (setrlimit).
#if !defined(_WIN32)
// Noise does not compress, so its file needs as much memory again as the picture.
vips::VImage noise_picture(int width, int height) {
    std::mt19937 random(7);
    Bytes pixels(static_cast<std::size_t>(width) * height * 4);
    for (unsigned char& byte : pixels) {
        byte = static_cast<unsigned char>(random());
    }
    // The final copy_memory leaves a plain in-memory picture, so its pixels are already allocated
    // when write_without_memory measures the address space.
    return pixels_image(pixels.data(), pixels.size(), width, height, 4, VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

// Both switch and argument: when it is set, the test below acts as the child and takes the value
// as its output path.
constexpr const char* NO_MEMORY_OUTPUT = "QUORVEL_TEST_NO_MEMORY_OUTPUT";

// The out-of-memory half of the next test, in a fresh copy of this program: a process that ran
// other tests keeps freed memory inside its address space (malloc arenas, thread stacks),
// which a limit on the address space cannot take away. Exit code 0: the expected failure.
int write_without_memory(const fs::path& output) {
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);  // large blocks always from fresh mappings
    const vips::VImage picture = noise_picture(2000, 2000);
    long pages = 0;
    // The first number in statm is the size of the address space in pages. It is read after the
    // picture exists, so the picture itself counts inside the limit.
    std::ifstream("/proc/self/statm") >> pages;
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    // Leaves 4 MiB above the present use, while the picture holds 2000 x 2000 x 4 = 16,000,000
    // bytes and its file needs about as much. The hard limit keeps the value getrlimit read.
    limit.rlim_cur = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (4 << 20);
    setrlimit(RLIMIT_AS, &limit);
    try {
        save_standard_image(picture, output, settings::OutputFormat::Png, 90);
        return 1;
    } catch (const std::runtime_error& error) {
        return std::string(error.what()) == "There is not enough memory to write the PNG file." ? 0
                                                                                                : 2;
    } catch (...) {
        return 3;
    }
}

// The parent re-executes the program with a filter for this same test, so the body has two roles:
// the child ends in the first branch, and the parent goes on to judge its exit code.
TEST(PngWriter, FailsCleanlyWithoutMemoryOrDiskAndLeavesNoFile) {
    if (const char* output = std::getenv(NO_MEMORY_OUTPUT)) {
        std::_Exit(write_without_memory(output));
    }
    TempDir dir;
    // Under the address sanitizer, which maps its shadow memory as it goes, a limit on the
    // address space stops the sanitizer first.
#if !defined(__SANITIZE_ADDRESS__)
    const fs::path no_memory = dir / "no_memory_prepared.png";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv(NO_MEMORY_OUTPUT, no_memory.c_str(), 1);
        execl("/proc/self/exe", "png_writer_test",
              "--gtest_filter=PngWriter.FailsCleanlyWithoutMemoryOrDiskAndLeavesNoFile",
              static_cast<char*>(nullptr));
        std::_Exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The exit code has a meaning only after a normal exit; a child killed by a signal stops the
    // test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: written anyway, 2: another message, 3: another error, 4: not started";
    EXPECT_FALSE(fs::exists(no_memory));
#endif

    // The disk refuses the write part-way (as a full one would).
    const vips::VImage picture = noise_picture(1000, 1000);
    const fs::path no_space = dir / "no_space_prepared.png";
    const std::optional<std::string> message = [&] {
        const quorvel::testing::FileSizeLimit limit;
        return failure_message<std::runtime_error>(
            [&] { save_standard_image(picture, no_space, settings::OutputFormat::Png, 90); });
    }();
    EXPECT_THAT(message, Optional(StartsWith("File too large")));
    EXPECT_FALSE(fs::exists(no_space));
    // Looks at the whole directory, so a temporary file under some other name would be noticed
    // too.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

#endif

}  // namespace
}  // namespace quorvel::engine
