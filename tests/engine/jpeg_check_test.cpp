// Damage of our own making: whatever a damaged JPEG converts to is either the picture that its
// data holds, as a strict decoder reads it, or the undamaged file's picture itself.

#include "engine/jpeg_check.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// jpeglib.h needs stdio.h before it.
#include <jpeglib.h>

#include "engine/decode.h"
#include "support/images.h"

namespace quorvel::engine {
namespace {

using Bytes = std::vector<unsigned char>;

// The format is a libvips suffix with options in brackets, such as ".jpg[Q=85,strip]", which picks
// the saver. libvips hands over a buffer that the caller must free, so the bytes are copied out
// before g_free.
Bytes encoded(const vips::VImage& image, const char* format) {
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(format, &buffer, &size);
    Bytes bytes(static_cast<unsigned char*>(buffer), static_cast<unsigned char*>(buffer) + size);
    g_free(buffer);
    return bytes;
}

// Equality is defaulted and so covers the size as well as each byte: two decodes count as the same
// picture only when they agree exactly, with no tolerance.
struct Picture {
    int width = 0;
    int height = 0;
    Bytes pixels;  // RGB, row after row
    bool operator==(const Picture&) const = default;
};

// `manager` must stay the first member. libjpeg hands the handlers a pointer to it, and they cast
// that pointer back to the whole StrictReader to reach `leave`.
struct StrictReader {
    jpeg_error_mgr manager;
    std::jmp_buf leave;
};

// Only `picture`, made before the jump can come, is changed after it.
bool read_strictly(j_decompress_ptr info, StrictReader& reader, const Bytes& jpeg,
                   Picture& picture) {
    // setjmp returns 0 when first called; a handler's longjmp comes back here with 1, and the read
    // ends as a refusal. It has to precede the first libjpeg call, as even creating the
    // decompressor can report an error.
    if (setjmp(reader.leave) != 0) {
        return false;
    }
    jpeg_create_decompress(info);
    jpeg_mem_src(info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(info, TRUE);
    // Reading the header sets a default output colour space, so the choice of RGB has to come
    // after it and before the start. Grey files then give three bytes a pixel too, as the buffer's
    // size assumes.
    info->out_color_space = JCS_RGB;
    jpeg_start_decompress(info);
    picture.width = static_cast<int>(info->output_width);
    picture.height = static_cast<int>(info->output_height);
    // The size comes from a header that may be damaged, so the product is worked out in size_t:
    // two large sides times 3 would overflow an int.
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    // jpeg_read_scanlines moves output_scanline on, so the row's address is worked out anew each
    // time. In a picture 96 wide, row 10 starts at byte 10 * 96 * 3 = 2880.
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = picture.pixels.data() +
                       static_cast<std::size_t>(info->output_scanline) * picture.width * 3;
        jpeg_read_scanlines(info, &row, 1);
    }
    // On to the end marker, as libvips and djpeg read: what lies before it is judged too.
    jpeg_finish_decompress(info);
    return true;
}

// libjpeg with every warning taken for an error, read to the end marker as libvips reads.
std::optional<Picture> decode_strictly(const Bytes& jpeg) {
    // The decompressor lives here and not in read_strictly, so that it is destroyed below whether
    // the read reached its end or was left by a jump.
    jpeg_decompress_struct info{};
    StrictReader reader{};
    info.err = jpeg_std_error(&reader.manager);
    // libjpeg requires that error_exit does not return, and its default ends the process. The jump
    // leaves the read and lets the test go on.
    reader.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<StrictReader*>(common->err)->leave, 1);
    };
    reader.manager.emit_message = [](j_common_ptr common, int level) {
        // libjpeg gives warnings the level -1 and trace messages 0 or more. Without this jump it
        // would carry on after a warning with data it made up, and the reader would not be strict.
        if (level < 0) {
            std::longjmp(reinterpret_cast<StrictReader*>(common->err)->leave, 1);
        }
    };
    Picture picture;
    const bool read = read_strictly(&info, reader, jpeg, picture);
    jpeg_destroy_decompress(&info);
    if (!read) {
        return std::nullopt;
    }
    return picture;
}

// What the engine decodes the file to, or nothing when it refuses it.
std::optional<Picture> decode_as_converted(const Bytes& jpeg) {
    // Only std::runtime_error counts as a refusal. An exception of another type passes through and
    // fails the test.
    try {
        const vips::VImage image = decode_upright_image(jpeg).image;
        // Picture holds three bytes a pixel, so another layout could not be compared. It is
        // reported as a failure of the test, though the caller sees it as a refusal.
        if (image.bands() != 3 || image.format() != VIPS_FORMAT_UCHAR) {
            ADD_FAILURE() << "decoded to " << image.bands() << " bands";
            return std::nullopt;
        }
        std::size_t size = 0;
        void* memory = image.write_to_memory(&size);
        Picture picture{
            image.width(), image.height(),
            Bytes(static_cast<unsigned char*>(memory), static_cast<unsigned char*>(memory) + size)};
        g_free(memory);
        return picture;
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// The numeric values go into the random seeds and the failure messages, so a new order would
// change which damage a given seed makes.
enum class Mutation { FlippedBit, DeletedRun, DuplicatedRun, InsertedMarker };

// Works on its own copy, and draws everything from `random`, so an equal generator state gives
// equal damage. The file needs at least three bytes, as positions start at 2.
Bytes mutated(Bytes jpeg, Mutation mutation, std::mt19937& random) {
    // Anywhere after the start-of-image marker.
    const auto position = [&] {
        return std::uniform_int_distribution<std::size_t>(2, jpeg.size() - 1)(random);
    };
    // A run is 1 to 64 bytes long, cut off at the end of the file: in a file of 5000 bytes, a run
    // at 4990 has at most 10.
    const auto run_at = [&](std::size_t at) {
        return std::min(jpeg.size() - at,
                        std::uniform_int_distribution<std::size_t>(1, 64)(random));
    };
    switch (mutation) {
        case Mutation::FlippedBit:
            jpeg[position()] ^=
                static_cast<unsigned char>(1u << std::uniform_int_distribution<int>(0, 7)(random));
            break;
        case Mutation::DeletedRun: {
            // Each call of position() draws a new place, so the result is held for both ends of
            // the run.
            const std::size_t at = position();
            const auto from = jpeg.begin() + static_cast<std::ptrdiff_t>(at);
            jpeg.erase(from, from + static_cast<std::ptrdiff_t>(run_at(at)));
            break;
        }
        case Mutation::DuplicatedRun: {
            const std::size_t at = position();
            // The run is copied first because a vector must not be given a range of its own
            // elements to insert. The copy lands before the original, so AB becomes ABAB.
            const Bytes run(jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                            jpeg.begin() + static_cast<std::ptrdiff_t>(at + run_at(at)));
            jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            break;
        }
        case Mutation::InsertedMarker: {
            constexpr unsigned char markers[] = {0xD0, 0xD3, 0xD7, 0xD9, 0xDA, 0xC4,
                                                 0xDB, 0xDD, 0xE1, 0xFE, 0x00, 0xFF};
            const unsigned char marker = markers[std::uniform_int_distribution<std::size_t>(
                0, std::size(markers) - 1)(random)];
            const Bytes inserted = {0xFF, marker};
            jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(position()), inserted.begin(),
                        inserted.end());
            break;
        }
    }
    return jpeg;
}

TEST(JpegCheck, DamagedFilesConvertOnlyToThePictureTheirDataHolds) {
    // Small, but with detail in every block, so that the compressed data is most of the file.
    const vips::VImage xy = vips::VImage::xyz(96, 64);
    // Steps of 7 across and 13 down, wrapped at 64 and tripled, give values from 0 to 189. At x =
    // 10, y = 5 the sum is 135, which wraps to 7 and gives 21.
    const vips::VImage texture = ((xy[0] * 7 + xy[1] * 13) % 64).cast(VIPS_FORMAT_UCHAR) * 3;
    const vips::VImage picture =
        (quorvel::testing::gradient_image(96, 64) * 0.6 +
         vips::VImage::bandjoin({texture, texture, texture}))
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    struct Fixture {
        const char* name;
        Bytes jpeg;
    };
    const Fixture fixtures[] = {
        {"baseline", encoded(picture, ".jpg[Q=85,strip]")},
        {"progressive", encoded(picture, ".jpg[Q=85,interlace,strip]")},
        {"restart intervals", encoded(picture, ".jpg[Q=85,restart_interval=2,strip]")},
    };
    constexpr Mutation mutations[] = {Mutation::FlippedBit, Mutation::DeletedRun,
                                      Mutation::DuplicatedRun, Mutation::InsertedMarker};
    // Three fixtures, four mutations and 100 seeds make 1200 damaged files, so the last check
    // below asks for more than 600 refusals.
    constexpr int seeds = 100;

    int runs = 0, converted = 0, converted_strict = 0, converted_intact = 0, failed = 0,
        failed_strict = 0, wrong = 0;
    for (const Fixture& fixture : fixtures) {
        // Both decoders must first agree on the undamaged file. Otherwise a difference after the
        // damage could come from the decoders and not from the damage.
        const std::optional<Picture> intact = decode_as_converted(fixture.jpeg);
        ASSERT_TRUE(intact) << fixture.name;
        ASSERT_EQ(decode_strictly(fixture.jpeg), intact) << fixture.name;
        for (const Mutation mutation : mutations) {
            for (int seed = 1; seed <= seeds; ++seed) {
                // Four is the number of mutations, so each pair of seed and mutation has its own
                // generator: seed 1 uses 4 to 7, seed 2 uses 8 to 11. The fixture, mutation and
                // seed in a failure message are enough to make the file again.
                std::mt19937 random(static_cast<unsigned>(seed * 4 + static_cast<int>(mutation)));
                const Bytes damaged = mutated(fixture.jpeg, mutation, random);
                const std::optional<Picture> ours = decode_as_converted(damaged);
                const std::optional<Picture> strict = decode_strictly(damaged);
                ++runs;
                // A refusal is not wrong in itself, even where the strict decoder reads the file;
                // such files are only counted.
                if (!ours) {
                    ++failed;
                    failed_strict += strict ? 1 : 0;
                    continue;
                }
                ++converted;
                // The strict decoder's picture is tried first, so a file that matches both it and
                // the undamaged picture counts as strict.
                if (strict && ours == strict) {
                    ++converted_strict;
                } else if (ours == intact) {
                    ++converted_intact;  // what was damaged is nothing a block comes from
                } else {
                    ++wrong;
                    if (std::getenv("DUMP_JPEG") != nullptr && wrong < 4) {
                        FILE* out = std::fopen(
                            ("/tmp/damaged/wrong" + std::to_string(wrong) + ".jpg").c_str(), "wb");
                        std::fwrite(damaged.data(), 1, damaged.size(), out);
                        std::fclose(out);
                    }
                    ADD_FAILURE() << fixture.name << ", mutation " << static_cast<int>(mutation)
                                  << ", seed " << seed
                                  << (strict ? ": differs from the strict decoder's picture"
                                             : ": refused by a strict decoder, and not the "
                                               "undamaged picture");
                }
            }
        }
    }
    // The counts add up: converted and failed make all runs, and the three kinds of converted
    // files make up converted.
    std::printf(
        "%d damaged files: %d converted (%d as a strict decoder reads them, %d to the undamaged "
        "picture, %d otherwise), %d failed (%d of them read by a strict decoder)\n",
        runs, converted, converted_strict, converted_intact, wrong, failed, failed_strict);
    EXPECT_EQ(wrong, 0);
    // The damage must be real for most files, or the test shows nothing.
    EXPECT_GT(failed, runs / 2);
}

}  // namespace
}  // namespace quorvel::engine
