// HEIF pictures from phones and cameras: recognised by their brands, their primary picture
// upright at full size, colours in sRGB, deep samples in 8 bits, and damage reported in one
// line, the same on every run.

#include "engine/heif_decode.h"

#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include "base/text.h"
#include "engine/heif_container.h"
#include "engine/image.h"
#include "engine/pipeline.h"
#include "support/conversion_args.h"
#include "support/failure.h"
#include "support/heif_files.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::corpus_dir;
using quorvel::testing::failure_message;
using quorvel::testing::image_mode;
using quorvel::testing::read_back;
using quorvel::testing::read_bytes;
using quorvel::testing::rmse;
using quorvel::testing::TempDir;
using quorvel::testing::write_bytes;
using namespace quorvel::testing;  // the HEIF file builder

// Only joins the path and does not look at the disk, so a test that reads through it first runs
// REQUIRE_HEIF_CORPUS.
fs::path heif_file(const std::string& name) {
    return corpus_dir() / "heif" / name;
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test run on. One photo stands for the whole corpus here, so a
// folder that holds it but lacks another file makes the tests fail rather than skip.
#define REQUIRE_HEIF_CORPUS()                                 \
    if (!fs::exists(heif_file("heif_other__pug.heic"))) {     \
        GTEST_SKIP() << "no HEIF corpus in " << corpus_dir(); \
    }

// A view, not a copy: the string has to outlive each use of the span. A temporary such as
// `bytes_of(make_heif(layout))` lasts until the end of the full expression, which is long enough
// for a call that takes the span but not for a span kept in a variable.
std::span<const unsigned char> bytes_of(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// A `ftyp` box of the given brands: the major one, a minor version, the compatible ones.
std::string ftyp(const std::string& major, const std::vector<std::string>& compatible) {
    // The fixed 16 bytes are the size, the type, the major brand and the minor version, four bytes
    // each. Two compatible brands give 16 + 8 = 24. The sum holds only while each brand is exactly
    // four characters long, hence the padded "qt  " and "crx " below.
    const std::uint32_t size = 16 + 4 * static_cast<std::uint32_t>(compatible.size());
    // Big-endian, highest byte first; each cast keeps only the low eight bits of the shifted size.
    std::string box = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                       static_cast<char>(size >> 8), static_cast<char>(size)};
    // The zero minor version is built by count, because a literal of NUL characters would append
    // as an empty string.
    box += "ftyp" + major + std::string(4, '\0');
    for (const std::string& brand : compatible) {
        box += brand;
    }
    return box;
}

TEST(HeifFile, TheFtypBoxNamesAPictureBrand) {
    struct Case {
        const char* what;
        std::string head;
        bool heif;
    };
    // The hand-written heads pass their length explicitly, since a NUL would otherwise end the
    // string at its first byte. The size byte sits in a literal of its own because a hex escape
    // runs on through hex digits: "\x0cftyp" would take the f into the number. The size of 12 ends
    // before the minor version, so even the major brand "heic" does not count there.
    const Case cases[] = {
        {"iPhone", ftyp("heic", {"mif1", "MiHE", "miaf", "MiHB", "heic"}), true},
        {"camera .hif", ftyp("heix", {"mif1", "heix"}), true},
        {"container brand first", ftyp("mif1", {"mif1", "heic", "hevc"}), true},
        {"burst", ftyp("msf1", {"msf1", "hevc"}), true},
        {"AVIF", ftyp("avif", {"avif", "mif1", "miaf"}), true},
        {"AVIF sequence", ftyp("avis", {"avis", "msf1"}), true},
        {"the brand only among the compatible ones", ftyp("MiHE", {"miaf", "heic"}), true},
        {"MP4 video", ftyp("isom", {"isom", "iso2", "mp41"}), false},
        {"Canon raw", ftyp("crx ", {"crx ", "isom"}), false},
        {"QuickTime", ftyp("qt  ", {"qt  "}), false},
        {"a brand beyond the box's end",
         [] {
             // Two brands make a box of 16 + 8 = 24 bytes with "heic" in bytes 20 to 23. Lowering
             // the last size byte to 20 leaves those bytes in the data but outside the box.
             std::string head = ftyp("isom", {"isom", "heic"});
             head[3] = 20;  // the box ends before "heic"
             return head;
         }(),
         false},
        {"a box too short for its brands",
         std::string("\0\0\0\x0c"
                     "ftypheic\0\0\0\0",
                     16),
         false},
        {"a 64-bit box size",
         std::string("\0\0\0\x01"
                     "ftypheic\0\0\0\0",
                     16),
         false},
        {"no ftyp",
         std::string("\0\0\0\x18"
                     "moovheic\0\0\0\0mif1heic",
                     24),
         false},
        {"cut short",
         std::string("\0\0\0\x18"
                     "ftyphei",
                     11),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(is_heif_file(bytes_of(c.head)), c.heif);
    }
}

// The file's bytes are freed on return while the DecodedImage lives on, so callers may use only
// what the image itself holds.
DecodedImage decode_file(const fs::path& path, const DecodeOptions& options = {}) {
    const std::string content = read_bytes(path);
    return decode_heif_image(bytes_of(content), options);
}

TEST(HeifDecode, ThePrimaryPictureComesWholeAndTheThumbnailServesOnlyPreviews) {
    REQUIRE_HEIF_CORPUS();
    struct Case {
        const char* file;
        DecodeOptions options;
        int width;  // of the picture handed back
        // The upright size describes the full photo even when the thumbnail is handed back: the
        // first row gets an image 320 wide and still reports 1280 x 854.
        int upright_width;
        int upright_height;
    };
    // At 306 x 191 the box fits inside the 320 x 212 thumbnail, so the thumbnail will do. The 600
    // x 400 box of the next options is larger than it, and the full picture has to come back
    // instead.
    DecodeOptions preview;
    preview.box_width = 306;
    preview.box_height = 191;
    preview.embedded_thumbnail = true;
    DecodeOptions large_preview = preview;
    large_preview.box_width = 600;
    large_preview.box_height = 400;
    // A width of 64 is far below the thumbnail's 320, yet the full picture is expected: a small
    // box alone must not select the thumbnail, only `embedded_thumbnail` together with a box it
    // can fill.
    DecodeOptions output;
    output.box_width = 64;
    const Case cases[] = {
        // libheif's example holds a 320 x 212 thumbnail beside its 1280 x 854 picture.
        {"libheif_example.heic", preview, 320, 1280, 854},
        {"libheif_example.heic", large_preview, 1280, 1280, 854},
        {"libheif_example.heic", output, 1280, 1280, 854},
        {"heif_other__pug.heic", preview, 4032, 4032, 3024},
        {"libheif_example.avif", output, 800, 800, 533},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.options.box_width));
        const DecodedImage decoded = decode_file(heif_file(c.file), c.options);
        EXPECT_EQ(decoded.image.width(), c.width);
        EXPECT_EQ(decoded.upright_width, c.upright_width);
        EXPECT_EQ(decoded.upright_height, c.upright_height);
        EXPECT_EQ(image_mode(decoded.image), "RGB");
        // Nothing of the file's EXIF or XMP comes along, so no tag can turn it again.
        EXPECT_EQ(decoded.image.get_typeof(VIPS_META_EXIF_NAME), 0u);
        EXPECT_EQ(decoded.image.get_typeof(VIPS_META_XMP_NAME), 0u);
        EXPECT_EQ(decoded.image.get_typeof(VIPS_META_ORIENTATION), 0u);
    }
}

ConversionArgs conversion(const fs::path& input, const fs::path& folder,
                          settings::OutputFormat format, int max_width = 1600) {
    return quorvel::testing::args_for(input).into(folder).format(format).max_width(max_width);
}

// libvips' own reading of the file, turned into sRGB by the profile it carries.
vips::VImage reference_in_srgb(const fs::path& file, int width, int height) {
    vips::VImage image = vips::VImage::heifload(base::path_to_utf8(file).c_str());
    // A file without a profile skips the transform and goes on as it was loaded. With "embedded"
    // set, the file's own profile is the source of the transform.
    if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        image = image.icc_transform(
            "srgb",
            vips::VImage::option()->set("embedded", true)->set("intent", VIPS_INTENT_PERCEPTUAL));
    }
    // The colour space comes before the cast because it brings 16-bit samples down to the 0 to 255
    // range; cast directly, any sample above 255 would be clipped to 255.
    image = image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
    // The comparison goes pixel by pixel, so the reference is brought to exactly the output's
    // size.
    return resize_exact(image, width, height);
}

TEST(HeifDecode, ADisplayP3PhotoEndsInSrgb) {
    REQUIRE_HEIF_CORPUS();
    TempDir dir;
    const fs::path input = heif_file("heif_other__pug.heic");
    const vips::VImage output = read_back(
        convert_single_image(conversion(input, dir.path(), settings::OutputFormat::Png, 800)));
    // The limit of 800 is on the width and the height follows the shape: 3024 x 800 / 4032 = 600.
    ASSERT_EQ(output.width(), 800);
    ASSERT_EQ(output.height(), 600);
    const vips::VImage expected = reference_in_srgb(input, 800, 600);
    // Read as sRGB without conversion this photo differs from the reference by 0.0025 of
    // full scale; converted, by rounding only.
    const vips::VImage unconverted =
        resize_exact(vips::VImage::heifload(base::path_to_utf8(input).c_str()), 800, 600);
    // A check on the test itself. If the photo looked the same with and without its profile, the
    // next line would pass for a converter that ignores profiles. The floor of 0.002 lies well
    // above the 0.0008 allowed to the output, so one result cannot satisfy both.
    ASSERT_GT(rmse(unconverted, expected), 0.002);
    EXPECT_LT(rmse(output, expected), 0.0008);
}

// A flat AVIF picture whose colours are described by nclx primaries (P3 = 12, BT.709 = 1)
// with sRGB's curve, as Android phones and browsers write them.
std::string nclx_avif(const std::vector<double>& colour, heif_color_primaries primaries) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    // EXPECT rather than ASSERT, here and in the other helpers that return a value: ASSERT returns
    // without one and compiles only in functions returning void.
    EXPECT_EQ(heif_context_get_encoder_for_format(context, heif_compression_AV1, &encoder).code,
              heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 95);
    heif_image* image = nullptr;
    heif_image_create(64, 64, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, 64, 64, 8);
    // The plane's rows may be longer than the 64 x 3 = 192 bytes of their pixels, so each row
    // starts at y * stride.
    int stride = 0;
    std::uint8_t* data = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < 64; ++y) {
        // Here x counts bytes, not pixels, and x % 3 picks the channel: byte 4 is the green of the
        // second pixel. The colour needs at least three values, each within 0 to 255 to fit its
        // byte.
        for (int x = 0; x < 64 * 3; ++x) {
            data[y * stride + x] =
                static_cast<std::uint8_t>(colour[static_cast<std::size_t>(x % 3)]);
        }
    }
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    heif_nclx_color_profile_set_color_primaries(nclx, primaries);
    heif_nclx_color_profile_set_transfer_characteristics(
        nclx, heif_transfer_characteristic_IEC_61966_2_1);
    heif_nclx_color_profile_set_matrix_coefficients(nclx, heif_matrix_coefficients_ITU_R_BT_601_6);
    nclx->full_range_flag = 1;
    heif_image_set_nclx_color_profile(image, nclx);
    // libheif 1.15 writes the picture's own description into the container's colr box;
    // later versions only the one the options name.
    heif_encoding_options* options = heif_encoding_options_alloc();
    // The options hold a bare pointer to the profile, so the profile has to stay alive through the
    // encoding and is freed only further down.
    options->output_nclx_profile = nclx;
    heif_image_handle* handle = nullptr;
    EXPECT_EQ(heif_context_encode_image(context, image, encoder, options, &handle).code,
              heif_error_Ok);
    heif_encoding_options_free(options);
    // The file is written out while the context still exists; the releases that follow take away
    // what it is written from.
    const std::string file = written_heif(context);
    heif_image_handle_release(handle);
    heif_nclx_color_profile_free(nclx);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return file;
}

TEST(HeifDecode, AnNclxColourDescriptionEndsInSrgb) {
    const std::vector<double> colour = {200, 100, 50};
    // The same numbers read as Display P3, by libvips' own P3 profile.
    const std::vector<double> p3_in_srgb =
        quorvel::testing::flat_image(4, 4, colour)
            .icc_transform("srgb", vips::VImage::option()->set("input_profile", "p3"))
            .getpoint(0, 0);
    // The 3.0 allowed per band below tells the two cases apart only because red moves by more than
    // 10 between them. With a smaller shift, a decoder that ignored the primaries could still pass
    // the P3 case.
    ASSERT_GT(p3_in_srgb[0] - colour[0], 10) << "P3 and sRGB must differ for this to show";
    struct Case {
        const char* what;
        heif_color_primaries primaries;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"Display P3", heif_color_primaries_SMPTE_EG_432_1, p3_in_srgb},
        {"sRGB", heif_color_primaries_ITU_R_BT_709_5, colour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = nclx_avif(colour, c.primaries);
        const DecodedImage decoded = decode_heif_image(bytes_of(file), {});
        // The decoded picture goes through to_web_colour before it is measured, so the test covers
        // the two together: the colour description has to survive the decoding for the conversion
        // to act on it. The point is the centre of the 64 x 64 picture, away from its edges.
        const std::vector<double> shown = to_web_colour(decoded.image).getpoint(32, 32);
        ASSERT_EQ(shown.size(), 3u);
        for (std::size_t band = 0; band < 3; ++band) {
            // The picture went through a lossy encoder at quality 95, so its numbers come back
            // near the originals, not equal to them.
            EXPECT_NEAR(shown[band], c.expected[band], 3.0) << "band " << band;
        }
    }
}

TEST(HeifDecode, DeepAndTransparentPicturesMatchAReferenceDecode) {
    REQUIRE_HEIF_CORPUS();
    TempDir dir;
    struct Case {
        const char* file;
        settings::OutputFormat format;
        const char* mode;  // of the output
    };
    // The RGB mode expected of the 12-bit grey file is intended: grey is written as three bands,
    // and grey with alpha as four.
    const Case cases[] = {
        {"heif__RGB_10__128x128.heif", settings::OutputFormat::Png, "RGB"},
        {"heif__RGB_12__29x100.heif", settings::OutputFormat::Png, "RGB"},
        {"heif__L_12__29x100.heif", settings::OutputFormat::Png, "RGB"},
        {"heif__RGBA_10__29x100.heif", settings::OutputFormat::Png, "RGBA"},
        {"heif__RGBA_8__128x128.heif", settings::OutputFormat::Png, "RGBA"},
        {"heif__LA_8__128x128.heif", settings::OutputFormat::Webp, "RGBA"},
        // Alpha goes on white for a JPEG.
        {"heif__RGBA_8__128x128.heif", settings::OutputFormat::Jpg, "RGB"},
        {"heif__RGBA_10__29x100.heif", settings::OutputFormat::Jpg, "RGB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " as " + std::string(settings::name_of(c.format)));
        const fs::path input = heif_file(c.file);
        const vips::VImage output =
            read_back(convert_single_image(conversion(input, dir.path(), c.format)));
        EXPECT_EQ(image_mode(output), c.mode);
        vips::VImage expected = vips::VImage::heifload(base::path_to_utf8(input).c_str());
        // Down to 8 bits first, as the white of 255 in the flattening below is white only on that
        // scale.
        expected = expected.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
        if (c.format == settings::OutputFormat::Jpg) {
            expected = expected.flatten(
                vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
        }
        ASSERT_EQ(output.width(), expected.width());
        ASSERT_EQ(output.height(), expected.height());
        // Lossless PNG differs by rounding; lossy encoders by their noise. Samples left at
        // 10 bits without spreading them over 16 are four times too dark.
        EXPECT_LT(rmse(output, expected), c.format == settings::OutputFormat::Png ? 0.005 : 0.03);
    }
}

TEST(HeifDecode, NoMetadataOfThePhotoReachesAnyOutput) {
    REQUIRE_HEIF_CORPUS();
    TempDir dir;
    const fs::path input = heif_file("heif_other__pug.heic");
    // Proves that the text is in the input, so that not finding it in the outputs means it was
    // taken out.
    ASSERT_NE(read_bytes(input).find("iPhone"), std::string::npos);
    for (const settings::OutputFormat format :
         {settings::OutputFormat::Jpg, settings::OutputFormat::Png, settings::OutputFormat::Webp}) {
        SCOPED_TRACE(settings::name_of(format));
        const fs::path written = convert_single_image(conversion(input, dir.path(), format, 400));
        const vips::VImage result = read_back(written);
        EXPECT_EQ(result.get_typeof(VIPS_META_EXIF_NAME), 0u);
        EXPECT_EQ(result.get_typeof(VIPS_META_XMP_NAME), 0u);
        EXPECT_EQ(result.get_typeof(VIPS_META_IPTC_NAME), 0u);
        EXPECT_EQ(result.get_typeof(VIPS_META_ICC_NAME), 0u);
        // The raw bytes are searched as well as the fields, since text can sit in parts of a file
        // that libvips does not report as EXIF, XMP or IPTC.
        const std::string bytes = read_bytes(written);
        EXPECT_EQ(bytes.find("iPhone"), std::string::npos);
        EXPECT_EQ(bytes.find("Apple"), std::string::npos);
    }
}

std::string failure_of(std::span<const unsigned char> content, int threads) {
    DecodeOptions options;
    options.decoding_threads = threads;
    // Success comes back as "(decoded)", so callers compare one string in either case and a file
    // that unexpectedly decodes shows up as such in the failure output. It calls
    // decode_upright_image, not decode_heif_image, so the line checked is the one that comes out
    // of the general entry point.
    return failure_message([&] { decode_upright_image(content, options); }).value_or("(decoded)");
}

// The iPhone photo's grid descriptor (in `idat`: version, flags, rows and columns less one,
// then 16-bit width and height) naming a canvas of 65535 x 65535 for its 4032 x 3024 picture.
std::string with_grid_canvas(std::string photo) {
    const std::size_t idat = photo.find("idat");
    EXPECT_NE(idat, std::string::npos);
    if (idat != std::string::npos) {
        // From "idat", four bytes of type and four of version, flags, rows and columns come before
        // the canvas, hence the 8. The next four bytes are two 16-bit numbers, and 0xffff is
        // 65535. The replacement is as long as what it replaces, so no offset in the file moves.
        photo.replace(idat + 8, 4, std::string("\xff\xff\xff\xff", 4));
    }
    return photo;
}

// The size of the picture libheif decodes for a file's primary item, or nothing.
std::optional<std::pair<int, int>> libheif_decoded_size(const std::string& content) {
    heif_context* context = heif_context_alloc();
    std::optional<std::pair<int, int>> size;
    heif_image_handle* primary = nullptr;
    heif_image* image = nullptr;
    // The context reads from the caller's string without copying it; that holds because the
    // context is freed before this function returns. The conditions stop at the first failure and
    // leave `size` empty.
    if (heif_context_read_from_memory_without_copy(context, content.data(), content.size(), nullptr)
                .code == heif_error_Ok &&
        heif_context_get_primary_image_handle(context, &primary).code == heif_error_Ok &&
        heif_decode_image(primary, &image, heif_colorspace_RGB, heif_chroma_444, nullptr).code ==
            heif_error_Ok) {
        // Planar 4:4:4 RGB was asked for, so there is a red plane at the full size of the picture.
        // The size is that of the decoded pixels, not the one the container states.
        size = std::pair(heif_image_get_width(image, heif_channel_R),
                         heif_image_get_height(image, heif_channel_R));
    }
    // Reached on every path, so that the context is freed after a failure too; the pointers not
    // yet filled in are then still null.
    heif_image_release(image);
    heif_image_handle_release(primary);
    heif_context_free(context);
    return size;
}

TEST(HeifContainer, EveryPhotoOfTheCorpusIsReadAsLibheifDecodesIt) {
    REQUIRE_HEIF_CORPUS();
    // Counts the files really compared. The loop passes over whatever cannot be planned or
    // decoded, so without the minimum checked at its end a reader that refused every file would
    // pass.
    int read = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(corpus_dir() / "heif")) {
        const std::string content = read_bytes(entry.path());
        const std::optional<HeifPlan> plan = plan_heif_decode(bytes_of(content));
        SCOPED_TRACE(entry.path().filename().string());
        if (!plan || plan->width * plan->height > 20'000'000) {
            continue;  // damaged on purpose, or only slow here
        }
        const std::optional<std::pair<int, int>> decoded = libheif_decoded_size(content);
        // With no pixels from libheif there is nothing to hold the plan against.
        if (!decoded) {
            continue;
        }
        ++read;
        EXPECT_EQ(plan->problem, HeifProblem::none);
        EXPECT_TRUE(plan->primary_is_shown);
        EXPECT_EQ(plan->width, decoded->first);
        EXPECT_EQ(plan->height, decoded->second);
        // The largest allocation cannot be smaller than the picture, and must not be wildly larger
        // either. The fixed 64 x 64 x 4 = 16384 leaves room for small pictures padded to whole
        // blocks: 29 x 100 is 2900 pixels, but padded to 64 x 128 it is 8192, more than twice as
        // many.
        EXPECT_GE(plan->largest_pixels, plan->width * plan->height);
        EXPECT_LT(plan->largest_pixels, plan->width * plan->height * 2 + 64 * 64 * 4);
    }
    EXPECT_GE(read, 10);
    const std::optional<HeifPlan> pug =
        plan_heif_decode(bytes_of(read_bytes(heif_file("heif_other__pug.heic"))));
    ASSERT_TRUE(pug);
    EXPECT_EQ(pug->tiles, 48);
}

TEST(HeifContainer, DamagedBoxesAreReadWithinTheFile) {
    REQUIRE_HEIF_CORPUS();
    const std::string pug = read_bytes(heif_file("heif_other__pug.heic"));
    // Every cut of the header, and every byte of it changed, reads within the file's bounds
    // (AddressSanitizer watches).
    for (std::size_t size = 0; size < 3100; size += 7) {
        (void)plan_heif_decode(bytes_of(pug.substr(0, size)));
    }
    // Each round starts from a fresh copy, so exactly one byte differs from the photo, and XOR
    // with a value other than zero always changes it. The plan is thrown away: it may be a value
    // or nothing, and only the reads made on the way matter.
    for (std::size_t at = 0; at < 3100; ++at) {
        std::string changed = pug.substr(0, 3100);
        changed[at] = static_cast<char>(changed[at] ^ 0xA5);
        (void)plan_heif_decode(bytes_of(changed));
    }
}

// A small photo whose `ispe` box states another size for it: the width and height as
// big-endian 32-bit numbers.
std::string with_stated_size(const std::string& size) {
    std::string photo = read_bytes(heif_file("heif__RGB_8__128x128.heif"));
    const std::size_t ispe = photo.find("ispe");
    EXPECT_NE(ispe, std::string::npos);
    // The size starts 8 bytes after "ispe", past the type and the version and flags. The new size
    // must be exactly 8 bytes long, or everything behind it would shift and the container's
    // offsets would no longer fit.
    return ispe == std::string::npos ? photo : photo.replace(ispe + 8, 8, size);
}

TEST(HeifDecode, DamagedFilesFailWithTheirOwnLineOnEveryRun) {
    REQUIRE_HEIF_CORPUS();
    // 0x4e20 is 20000, so the file claims 400 megapixels, twice the limit. The length is given
    // because the string begins with NUL bytes.
    const std::string patched = with_stated_size(std::string("\0\0\x4e\x20\0\0\x4e\x20", 8));
    const std::string pug = read_bytes(heif_file("heif_other__pug.heic"));
    struct Case {
        std::string what;
        std::string content;
        std::string message;
    };
    // failure_of passes bytes and no file name, so whether a line says HEIC, HEIF or AVIF has to
    // come from the content. The last case claims far more than 200 megapixels and is still
    // expected to be called damaged, not too large.
    const std::vector<Case> cases = {
        {"corrupted.heic", read_bytes(heif_file("heif_corrupted__corrupted.heic")),
         "The HEIC file is damaged or truncated."},
        {"corrupted.hif", read_bytes(heif_file("heif_corrupted__corrupted.hif")),
         "The HEIF file is damaged or truncated."},
        {"truncated.heic", read_bytes(heif_file("heif_truncated__truncated.heic")),
         "The HEIC file is damaged or truncated."},
        {"empty.heic", "", "The file is empty."},
        {"an iPhone photo cut in its header", pug.substr(0, 2000),
         "The HEIC file is damaged or truncated."},
        {"an iPhone photo cut in its tiles", pug.substr(0, pug.size() / 2),
         "The HEIC file is damaged or truncated."},
        {"an AVIF without its picture",
         read_bytes(heif_file("libheif_example.avif")).substr(0, 400),
         "The AVIF file is damaged or truncated."},
        {"too large", patched,
         "The image is too large to convert: 20000 x 20000 pixels is more than the limit of 200 "
         "megapixels."},
        {"an iPhone photo whose grid names a canvas of 65535 x 65535", with_grid_canvas(pug),
         "The HEIC file is damaged or truncated."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::span<const unsigned char> content = bytes_of(c.content);
        // Both thread counts run twice, on the same bytes: the line must depend neither on how the
        // work is shared out nor on which thread meets the damage first.
        for (const int threads : {1, 8, 1, 8}) {
            EXPECT_EQ(failure_of(content, threads), c.message) << threads << " threads";
        }
    }
}

// A container may state any size up to 2^31 - 1 pixels a side. libheif 1.15 refuses the
// largest when it reads the container; later versions state it, and the memory it would take
// is then the largest number, not an overflow.
TEST(HeifDecode, TheLargestStatedSizeNeedsTheMostMemory) {
    REQUIRE_HEIF_CORPUS();
    const std::string patched = with_stated_size("\x7f\xff\xff\xff\x7f\xff\xff\xff");
    const std::optional<HeifFacts> facts = read_heif_facts(bytes_of(patched));
    // No facts at all is an accepted outcome here, so where libheif refuses the file the test asks
    // nothing more.
    if (facts) {
        EXPECT_EQ(facts->width, 0x7fffffff);
        // The pixel count alone, about 4.6 x 10^18, still fits in 64 signed bits, but at three
        // bytes a pixel it does not. The estimate has to stop at the limit instead of wrapping to
        // a small or negative number that would look affordable.
        EXPECT_EQ(facts->decoding_bytes, std::numeric_limits<std::int64_t>::max());
    }
}

TEST(HeifDecode, TheNumberOfThreadsChangesNoPixel) {
    REQUIRE_HEIF_CORPUS();
    const std::string content = read_bytes(heif_file("heif_special__xiaomi.heic"));
    DecodeOptions one;
    one.decoding_threads = 1;
    DecodeOptions many;
    many.decoding_threads = 8;
    const vips::VImage alone = decode_heif_image(bytes_of(content), one).image;
    const vips::VImage together = decode_heif_image(bytes_of(content), many).image;
    // Exactly zero, not merely small: threads may change the time a decoding takes but no sample
    // of it.
    EXPECT_EQ(rmse(alone, together), 0.0);
}

// A grid of `rows` x `columns` references to one coded tile (item 2), named item 1.
HeifLayout grid_of(const CodedPicture& tile, int tile_size, int rows, int columns,
                   std::uint32_t width, std::uint32_t height) {
    HeifLayout layout;
    // Items name properties by their place in this list, counted from 1: the coded tile uses 1 and
    // 2, its configuration and its size, and the grid uses 3, the canvas. Adding a property
    // anywhere but at the end renumbers those behind it.
    layout.properties = {
        tile.config,
        ispe(static_cast<std::uint32_t>(tile_size), static_cast<std::uint32_t>(tile_size)),
        ispe(width, height)};
    layout.items = {HeifItem{1, "grid", grid_descriptor(rows, columns, width, height), {3}},
                    HeifItem{2, "hvc1", tile.data, {1, 2}, true}};
    // The one tile is named once for each cell, so a 2 x 2 grid refers to {2, 2, 2, 2}. That keeps
    // a file with thousands of tiles small and quick to build.
    layout.references = {
        {"dimg", 1, std::vector<std::uint32_t>(static_cast<std::size_t>(rows * columns), 2)}};
    return layout;
}

// An overlay of 64 x 64 tiles (item 2) at the given places on a canvas, named item 1.
HeifLayout overlay_of(const CodedPicture& tile, std::uint32_t width, std::uint32_t height,
                      const std::vector<std::pair<int, int>>& places, std::uint32_t stated = 0) {
    HeifLayout layout;
    // A `stated` other than zero makes the size property disagree with the canvas in the
    // descriptor, which keeps `width` and `height`. With zero the two agree.
    layout.properties = {tile.config, ispe(64, 64),
                         stated != 0 ? ispe(stated, stated) : ispe(width, height)};
    layout.items = {HeifItem{1, "iovl", overlay_descriptor(width, height, places), {3}},
                    HeifItem{2, "hvc1", tile.data, {1, 2}, true}};
    // One reference for each place, all to the same tile, so the number of references matches the
    // offsets in the descriptor.
    layout.references = {{"dimg", 1, std::vector<std::uint32_t>(places.size(), 2)}};
    return layout;
}

// The meta box of a file, to put before another file's own.
std::string meta_of(const std::string& file) {
    // A box starts with its 32-bit size, four bytes before its type.
    const std::size_t at = file.find("meta") - 4;
    // Each byte is made unsigned first; a plain char of 0x80 or more may be negative, and its sign
    // bits would spoil the combined size.
    const auto size = static_cast<std::size_t>((static_cast<unsigned char>(file[at]) << 24) |
                                               (static_cast<unsigned char>(file[at + 1]) << 16) |
                                               (static_cast<unsigned char>(file[at + 2]) << 8) |
                                               static_cast<unsigned char>(file[at + 3]));
    return file.substr(at, size);
}

TEST(HeifContainer, WhatLibheifWouldAllocateIsJudgedBeforeItDecodes) {
    const CodedPicture tile = encode_picture(64, 64);
    const std::string damaged = "The HEIC file is damaged or truncated.";
    // The canvas is 20000 x 20000 while the only tile is 64 x 64, and the second extent carries
    // that size. A reader that looked at the first extent alone would miss it.
    HeifLayout split = grid_of(tile, 64, 1, 1, 20000, 20000);
    split.items[0].extents = 2;  // the canvas's size in the second extent
    // The next two layouts are mirror images: the oversized canvas is once in the file's own meta
    // box and once in the one put before it. Both must be refused, so judging only the first or
    // only the last box is not enough.
    HeifLayout bomb_last = grid_of(tile, 64, 1, 1, 30000, 30000);
    bomb_last.earlier_meta = meta_of(make_heif(grid_of(tile, 64, 1, 1, 64, 64)));
    HeifLayout bomb_first = grid_of(tile, 64, 1, 1, 64, 64);
    bomb_first.earlier_meta = meta_of(make_heif(grid_of(tile, 64, 1, 1, 30000, 30000)));
    // Everything but the number of tiles is in order: 100 x 64 = 6400 and 256 x 64 = 16384 match
    // the canvas, whose 105 megapixels are within the size limit.
    HeifLayout too_many = grid_of(tile, 64, 256, 100, 6400, 16384);
    HeifLayout stray = overlay_of(tile, 64, 64, {{0, 0}});
    stray.references[0].to = {9};  // no such item
    std::string long_reference = make_heif(overlay_of(tile, 128, 64, {{0, 0}, {64, 0}}));
    // The byte before the type is the lowest of the box's size. The real size is 16: 8 of header,
    // 2 for the referring item, 2 for the count and 2 for each of the two references. 0x60 claims
    // 96.
    long_reference[long_reference.find("dimg") - 1] = 0x60;  // longer than the iref box
    std::string counted_past = make_heif(overlay_of(tile, 128, 64, {{0, 0}, {64, 0}}));
    // Four bytes of type and two for the referring item come before the 16-bit count, so its low
    // byte is at 7.
    counted_past[counted_past.find("dimg") + 7] = 0x49;  // 73 references in the room of two
    HeifLayout animation;
    animation.brands = {"avis", "avis", "msf1"};
    const std::string animation_start = make_heif(animation);
    // Keeps what comes before the meta box and puts a movie box in its place, leaving a file with
    // the brands of an animation and no still picture.
    const std::string animation_file = animation_start.substr(0, animation_start.find("meta") - 4) +
                                       box("moov", box("mvhd", std::string(100, '\0')));
    struct Case {
        std::string what;
        std::string file;
        std::string message;
    };
    // Several of these pass the plain size limit and have to be caught by comparison. A canvas of
    // 14000 x 14000 is 196 megapixels, just under 200, but its 3 x 4 tiles of 64 pixels cover only
    // 256 x 192 of it. The 512 x 512 picture is small, yet is not the 64 x 64 its container
    // promises.
    const std::vector<Case> cases = {
        {"an overlay's canvas of 32000 x 32000 for a 64 x 64 picture",
         make_heif(overlay_of(tile, 32000, 32000, {{0, 0}}, 64)), damaged},
        {"a grid's canvas in the second extent of its descriptor", make_heif(split), damaged},
        {"a second meta box naming a canvas of 30000 x 30000", make_heif(bomb_last), damaged},
        {"a bomb in the first of two meta boxes", make_heif(bomb_first), damaged},
        {"a 512 x 512 coded picture stated as 64 x 64",
         make_heif(single_picture(encode_picture(512, 512), 64, 64)), damaged},
        {"a 14000 x 14000 grid of twelve 64 px tiles",
         make_heif(grid_of(tile, 64, 3, 4, 14000, 14000)), damaged},
        {"an overlay's tile at (-32, -32)", make_heif(overlay_of(tile, 64, 64, {{-32, -32}})),
         "The HEIC file composes its picture of parts that lie outside it, which is not "
         "supported."},
        {"an overlay of an item that is no picture", make_heif(stray), damaged},
        {"a reference that runs past the box holding it", long_reference, damaged},
        {"a count of references past the end of their box", counted_past, damaged},
        {"a grid of 25600 tiles", make_heif(too_many),
         "The HEIC file's picture is made of 25600 tiles, more than the 20000 that can be read."},
        {"an AVIF holding only an animation", animation_file,
         "The AVIF file holds only an animation, which is not supported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const int threads : {1, 8}) {
            EXPECT_EQ(failure_of(bytes_of(c.file), threads), c.message) << threads << " threads";
        }
        // Refused before a pixel is decoded: the estimate counts no canvas either.
        EXPECT_FALSE(read_heif_facts(bytes_of(c.file)));
    }
}

TEST(HeifContainer, DerivedPicturesWithinTheirCanvasDecode) {
    const CodedPicture tile = encode_picture(64, 64);
    HeifLayout split = grid_of(tile, 64, 1, 1, 64, 64);
    split.items[0].extents = 2;
    struct Case {
        std::string what;
        std::string file;
        int width;
        int height;
    };
    // The first grid's tiles cover 128 x 128, so the canvas of 120 x 100 cuts 8 columns at the
    // right and 28 rows at the bottom. Overhang is thus allowed, while a canvas that its tiles do
    // not fill is refused in the test above.
    const std::vector<Case> cases = {
        {"a grid whose tiles overhang its canvas", make_heif(grid_of(tile, 64, 2, 2, 120, 100)),
         120, 100},
        {"a descriptor in two extents", make_heif(split), 64, 64},
        {"an overlay of two tiles side by side",
         make_heif(overlay_of(tile, 128, 64, {{0, 0}, {64, 0}})), 128, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedImage decoded = decode_heif_image(bytes_of(c.file), {});
        EXPECT_EQ(decoded.image.width(), c.width);
        EXPECT_EQ(decoded.image.height(), c.height);
        EXPECT_EQ(decoded.upright_width, c.width);
        // The bright corner of the first tile, at the top left.
        EXPECT_GT(decoded.image.getpoint(4, 4)[0], 200);
    }
}

// A picture made of itself is refused before libheif 1.15 reads it, which recurses on it until
// the stack runs out; a thumbnail is shown only when it is judged as the photo is.
TEST(HeifContainer, APictureMadeOfItselfIsDamagedAndNoSuchThumbnailIsShown) {
    const CodedPicture main = encode_picture(96, 64);
    HeifLayout layout;
    layout.properties = {main.config, ispe(96, 64), ispe(24, 16)};
    // Two grids, each the other's tile.
    layout.items = {HeifItem{1, "hvc1", main.data, {1, 2}},
                    HeifItem{2, "grid", grid_descriptor(1, 1, 24, 16), {3}},
                    HeifItem{3, "grid", grid_descriptor(1, 1, 24, 16), {3}, true}};
    // Item 2 is made of 3 and 3 of 2, so following the references never ends. Item 2 is also the
    // thumbnail of the sound photo, item 1.
    layout.references = {{"dimg", 2, {3}}, {"dimg", 3, {2}}, {"thmb", 2, {1}}};
    // The box is exactly the thumbnail's 24 x 16, so its size gives no reason to pass it over;
    // only the loop does.
    DecodeOptions preview;
    preview.box_width = 24;
    preview.box_height = 16;
    preview.embedded_thumbnail = true;
    const DecodedImage shown = decode_heif_image(bytes_of(make_heif(layout)), preview);
    EXPECT_EQ(shown.image.width(), 96);  // the photo, not its thumbnail
    // The shortest loop, item 2 made directly of itself, this time named as the primary picture.
    // There is no other photo to fall back on by reference, so the file has to fail.
    HeifLayout primary = layout;
    primary.references = {{"dimg", 2, {2}}};
    primary.primary = 2;
    EXPECT_EQ(failure_of(bytes_of(make_heif(primary)), 1),
              "The HEIC file is damaged or truncated.");
}

TEST(HeifContainer, ThePhotoIsTheColourPictureTheFileShows) {
    const CodedPicture main = encode_picture(96, 64);
    const CodedPicture small = encode_picture(24, 16);
    HeifLayout thumbnail_named;
    thumbnail_named.properties = {main.config, ispe(96, 64), small.config, ispe(24, 16)};
    thumbnail_named.items = {HeifItem{1, "hvc1", main.data, {1, 2}},
                             HeifItem{2, "hvc1", small.data, {3, 4}}};
    // The file names item 2 as primary, but item 2 says it is the thumbnail of item 1. The
    // reference is followed back to the 96 x 64 picture.
    thumbnail_named.references = {{"thmb", 2, {1}}};
    thumbnail_named.primary = 2;
    HeifLayout alpha_named;
    // Both items share the same coded data; only the auxiliary type in property 3 and the `auxl`
    // reference mark item 2 as the alpha of item 1.
    alpha_named.properties = {main.config, ispe(96, 64), auxc("urn:mpeg:hevc:2015:auxid:1")};
    alpha_named.items = {HeifItem{1, "hvc1", main.data, {1, 2}},
                         HeifItem{2, "hvc1", main.data, {1, 2, 3}}};
    alpha_named.references = {{"auxl", 2, {1}}};
    alpha_named.primary = 2;
    for (const HeifLayout& layout : {thumbnail_named, alpha_named}) {
        const DecodedImage decoded = decode_heif_image(bytes_of(make_heif(layout)), {});
        EXPECT_EQ(decoded.image.width(), 96);
        EXPECT_EQ(decoded.image.height(), 64);
    }
    // The alpha picture is not shown as the photo, but it is not dropped either: it becomes the
    // fourth band.
    EXPECT_EQ(decode_heif_image(bytes_of(make_heif(alpha_named)), {}).image.bands(), 4);
    // The thumbnail of a picture that is hidden shows no photo at all.
    HeifLayout hidden = thumbnail_named;
    hidden.items[0].hidden = true;
    EXPECT_EQ(failure_of(bytes_of(make_heif(hidden)), 1),
              "The HEIC file does not say which of its pictures is the photo.");
}

TEST(HeifContainer, SizesLibheifStatesOtherwiseThanItDecodesConvert) {
    // libheif states 10485600/65535 as 161 pixels wide and crops 160.
    HeifLayout cropped = single_picture(encode_picture(160, 100), 160, 100);
    // 65535 x 160 = 10485600, so the aperture is exactly as wide as the picture and nothing should
    // be cut. The new property is third in the list, and the item has to name it, or the aperture
    // would belong to no picture.
    cropped.properties.push_back(clap(10485600, 65535, 100, 1));
    cropped.items[0].properties.push_back(3);
    const DecodedImage crop = decode_heif_image(bytes_of(make_heif(cropped)), {});
    EXPECT_EQ(crop.image.width(), 160);
    EXPECT_EQ(crop.upright_width, 160);
    // A turn listed before the size: libheif states the size unturned and decodes it turned.
    HeifLayout turned;
    turned.brands = {"avif", "avif", "mif1"};
    const CodedPicture av1 = encode_picture(128, 64, heif_compression_AV1);
    // The order is the point of the case: the turn is property 1 and the item lists it before the
    // size. Decoded, 128 x 64 becomes 64 x 128, and the pixel at (3, 4) lands at (4, 127 - 3) =
    // (4, 124), the one measured below.
    turned.properties = {irot(1), av1.config, ispe(128, 64)};
    turned.items = {HeifItem{1, "av01", av1.data, {1, 2, 3}}};
    const DecodedImage turn = decode_heif_image(bytes_of(make_heif(turned)), {});
    EXPECT_EQ(turn.image.width(), 64);
    EXPECT_EQ(turn.image.height(), 128);
    // A quarter turn anticlockwise takes the bright top-left corner to the bottom left.
    EXPECT_GT(turn.image.getpoint(4, 124)[0], 200);
    // An aperture far wider than the picture, whose stated size no 32-bit product holds, is
    // cut at the picture's edges as libheif cuts it (the sanitizers watch the arithmetic).
    HeifLayout huge = single_picture(encode_picture(64, 64), 64, 64);
    huge.properties.push_back(clap(0x7FFFFFFF, 1, 0x7FFFFFFF, 3));
    huge.items[0].properties.push_back(3);
    const std::string huge_file = make_heif(huge);
    EXPECT_EQ(decode_heif_image(bytes_of(huge_file), {}).image.width(), 64);
    const std::optional<HeifFacts> facts = read_heif_facts(bytes_of(huge_file));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->width, 64);
    // The estimate has to follow the picture after the cut. 64 x 64 is 4096 pixels, a few tens of
    // kilobytes at most, whereas the aperture as stated would ask for an impossible amount.
    EXPECT_LT(facts->decoding_bytes, 1 << 20);
}

TEST(HeifDecode, ADamagedHevcPictureFailsTheSameWayOnEveryRun) {
    const std::string whole = make_heif(single_picture(encode_picture(256, 256), 256, 256));
    const vips::VImage reference = decode_heif_image(bytes_of(whole), {}).image;
    // libheif's own libde265 decoder, which would conceal the damage (a plugin package of its
    // own on Debian 13), comes after ours.
    const heif_decoder_descriptor* first = nullptr;
    // At least one decoder must be reported before `first` may be read; with none it would still
    // be null.
    ASSERT_GE(heif_get_decoder_descriptors(heif_compression_HEVC, &first, 1), 1);
    EXPECT_STREQ(heif_decoder_descriptor_get_id_name(first), "quorvel-libde265");
    // The last "mdat" is taken, as the boxes before it may hold the same four letters; adding 4
    // steps over the type to the first byte of the data.
    const std::size_t data = whole.rfind("mdat") + 4;
    int failed = 0;
    // The 24 places are spread evenly: with 2400 bytes left after the first 120 they lie 100
    // apart. Multiplying before dividing keeps the spacing even, and i stays below 24, so the last
    // place is still inside the file.
    for (int i = 0; i < 24; ++i) {
        std::string damaged = whole;
        // Past the parameter sets and the slice header, over the whole of the slice's data.
        const std::size_t at =
            data + 120 + (damaged.size() - data - 120) * static_cast<std::size_t>(i) / 24;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
        SCOPED_TRACE("byte " + std::to_string(at) + " of " + std::to_string(damaged.size()));
        std::string outcomes[2];
        for (int run = 0; run < 2; ++run) {
            try {
                DecodeOptions options;
                // One thread on the first run and eight on the second, so a difference between the
                // outcomes may come from the threads as well as from chance.
                options.decoding_threads = run == 0 ? 1 : 8;
                const vips::VImage picture = decode_heif_image(bytes_of(damaged), options).image;
                // What converts is the picture its data holds.
                EXPECT_LT(rmse(picture, reference), 0.01);
                // A decoded picture is reduced to its average and a failure to its message, so one
                // comparison covers both, including a run that decodes where the other fails.
                outcomes[run] = std::to_string(picture.avg());
            } catch (const std::runtime_error& error) {
                outcomes[run] = error.what();
            }
        }
        EXPECT_EQ(outcomes[0], outcomes[1]);
        failed += outcomes[0] == "The HEIC file is damaged or truncated." ? 1 : 0;
    }
    // Some changed bytes may still give a picture close enough to pass the check above, so not
    // every round has to fail. At least half must, or the damage would be going unnoticed.
    EXPECT_GE(failed, 12);
}

// A unit of coded data shorter than its own header, before or after the picture's units.
TEST(HeifDecode, ACodedUnitShorterThanItsHeaderIsDamage) {
    const CodedPicture picture = encode_picture(64, 64);
    // Each unit starts with its length in four bytes. The first claims no bytes, the second a
    // single one, while an HEVC unit's header takes two.
    for (const std::string& unit : {be32(0), be32(1) + "\x40"}) {
        for (const bool before : {true, false}) {
            SCOPED_TRACE(std::to_string(unit.size() - 4) +
                         (before ? " bytes before" : " bytes after"));
            CodedPicture changed = picture;
            // The lengths themselves are truthful and the picture's own units stay whole, so the
            // short unit is the only thing wrong, whichever side it is on.
            changed.data = before ? unit + picture.data : picture.data + unit;
            EXPECT_EQ(failure_of(bytes_of(make_heif(single_picture(changed, 64, 64))), 1),
                      "The HEIC file is damaged or truncated.");
        }
    }
}

}  // namespace
}  // namespace quorvel::engine
