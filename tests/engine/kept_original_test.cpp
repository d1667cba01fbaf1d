/*
 * Builds JPEG, PNG and WebP files in memory, splices extra segments or chunks into them, and
 * checks what the engine gives back when it may keep an original file in place of a new encoding.
 * Small helpers write the length fields and chunks of each format, so the tests can cut a real
 * encoding at known offsets and put tagged parts in between. The first two tests pass such bytes
 * to without_metadata, where an empty result means that the file is refused. The last writes a
 * photo to a temporary directory and asks smaller_original about it under different settings,
 * facts and sizes.
 */
#include "engine/kept_original.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/encoders.h"
#include "engine/image.h"
#include "support/conversion_args.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::gradient_image;
using quorvel::testing::read_bytes;
using quorvel::testing::TempDir;
using quorvel::testing::write_bytes;

std::string encoded(const vips::VImage& image, const char* suffix) {
    void* buffer = nullptr;
    std::size_t size = 0;
    image.write_to_buffer(suffix, &buffer, &size);
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
}

// Takes the lowest `count` bytes, highest first: 45455 in four bytes is 00 00 B1 8F. Higher bytes
// are dropped without notice, so the value has to fit.
std::string big_endian(std::size_t value, int count) {
    std::string bytes;
    for (int i = count - 1; i >= 0; --i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// Lowest byte first, as RIFF stores its sizes: 63 becomes 3F 00 00 00. The first three bytes alone
// therefore serve as a 24-bit field.
std::string little_endian_32(std::size_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// The length field counts its own two bytes but not the marker: the 13 characters of "taken at
// home" give 15. Content may thus be at most 65533 bytes long.
std::string jpeg_segment(unsigned char marker, const std::string& content) {
    return std::string("\xFF") + static_cast<char>(marker) + big_endian(content.size() + 2, 2) +
           content;
}

// A PNG chunk; its CRC is left as zeros, as nothing here reads it.
std::string png_chunk(const std::string& type, const std::string& content) {
    // The length counts the content alone, so a chunk takes 12 bytes more than it: 16 for the four
    // bytes of gAMA.
    return big_endian(content.size(), 4) + type + content + std::string(4, '\0');
}

std::string riff_chunk(const std::string& type, const std::string& content) {
    std::string chunk = type + little_endian_32(content.size()) + content;
    // RIFF chunks start at even offsets, and the padding byte is not counted in the size. "GPS
    // 51.5N" has 9 bytes, so its chunk says 9 and takes 8 + 9 + 1 = 18; without the padding the
    // next chunk would be misread.
    if (content.size() % 2 == 1) {
        chunk.push_back('\0');
    }
    return chunk;
}

// Passes a refusal on as nullopt, so that a test can tell it from a file that was stripped.
std::optional<std::string> stripped(const std::string& file, LoadFormat format) {
    const std::optional<Encoding> result = without_metadata(
        std::span(reinterpret_cast<const unsigned char*>(file.data()), file.size()), format);
    if (!result) {
        return std::nullopt;
    }
    return std::string(result->begin(), result->end());
}

// The picture of `bytes`, decoded whole, as a browser would have it.
vips::VImage decoded(const std::string& bytes) {
    // libvips reads from `bytes` without copying them and decodes only on demand. copy_memory
    // decodes every row now, which brings errors out here and leaves a picture that no longer
    // needs the string.
    return vips::VImage::new_from_buffer(bytes, "",
                                         vips::VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR))
        .copy_memory();
}

TEST(KeptOriginal, MetadataLeavesEveryFormatAndThePictureStays) {
    const vips::VImage picture = gradient_image(64, 48);
    // A JPEG with EXIF and XMP, a comment and a maker's trailer after its end.
    const std::string jpeg = encoded(picture, ".jpg[strip]");
    // The length 6 is given because the string would otherwise end at the first zero byte.
    const std::string exif = jpeg_segment(0xE1, std::string("Exif\0\0", 6) + "GPS 51.5N 0.1W");
    const std::string xmp = jpeg_segment(0xE1, "http://ns.adobe.com/xap/1.0/ <x:creator/>");
    const std::string comment = jpeg_segment(0xFE, "taken at home");
    // The first two bytes are the start-of-image marker, which has to stay in front, so the
    // segments go in right after it. The result must equal the untagged encoding byte for byte.
    const std::string tagged_jpeg =
        jpeg.substr(0, 2) + exif + xmp + jpeg.substr(2) + "TRAILER with the owner's name";
    const std::string commented_jpeg = jpeg.substr(0, 2) + comment + jpeg.substr(2);
    EXPECT_EQ(stripped(tagged_jpeg, LoadFormat::Jpeg), jpeg);
    EXPECT_EQ(stripped(commented_jpeg, LoadFormat::Jpeg), jpeg);

    // A PNG with text chunks and a time, and the web's own gamma.
    const std::string png = encoded(picture, ".png[strip]");
    // The signature takes 8 bytes and the IHDR chunk 25: 4 for the length, 4 for the type, 13 of
    // content and 4 for the CRC. IHDR must come first, so added chunks go in at byte 33.
    const std::string header = png.substr(0, 8 + 25);
    // gAMA holds the gamma times 100000, so 45455 stands for 1/2.2.
    const std::string tagged_png = header + png_chunk("gAMA", big_endian(45455, 4)) +
                                   png_chunk("tEXt", std::string("Author\0Someone", 14)) +
                                   png_chunk("tIME", std::string(7, '\1')) + png.substr(8 + 25);
    const std::optional<std::string> plain_png = stripped(tagged_png, LoadFormat::Png);
    ASSERT_TRUE(plain_png);
    EXPECT_EQ(plain_png->find("Someone"), std::string::npos);
    EXPECT_EQ(plain_png->find("tIME"), std::string::npos);
    EXPECT_EQ(quorvel::testing::rmse(decoded(*plain_png), picture), 0.0);

    // A WebP in the extended form with EXIF and XMP chunks.
    const Encoding webp_encoding = encode_image_bytes(picture, settings::OutputFormat::Webp, 90);
    const std::string webp(webp_encoding.begin(), webp_encoding.end());
    // "RIFF", the size and "WEBP" fill the first 12 bytes. The picture's chunk must follow
    // directly, as everything from byte 12 on is reused below.
    ASSERT_EQ(webp.substr(12, 4), "VP8 ");
    // The extended header stores each side less one in three bytes, so 64 by 48 is written as 63
    // and 47.
    const std::string vp8x =
        riff_chunk("VP8X", std::string("\x0C\0\0\0", 4) + little_endian_32(63).substr(0, 3) +
                               little_endian_32(47).substr(0, 3));
    const std::string body = "WEBP" + vp8x + webp.substr(12) + riff_chunk("EXIF", "GPS 51.5N") +
                             riff_chunk("XMP ", "<x:creator/>");
    // The RIFF size counts all that follows it, "WEBP" included.
    const std::string tagged_webp = "RIFF" + little_endian_32(body.size()) + body;
    // Shows that the file made by hand is readable before it is stripped.
    ASSERT_EQ(decoded(tagged_webp).width(), 64);
    const std::optional<std::string> plain_webp = stripped(tagged_webp, LoadFormat::Webp);
    ASSERT_TRUE(plain_webp);
    EXPECT_EQ(plain_webp->find("GPS"), std::string::npos);
    EXPECT_EQ(plain_webp->find("creator"), std::string::npos);
    // Compared with the decoded WebP and not with `picture`, since the lossy encoding has already
    // changed the pixels.
    EXPECT_EQ(quorvel::testing::rmse(decoded(*plain_webp), decoded(webp)), 0.0);
}

TEST(KeptOriginal, FilesThatBrowsersMayShowOtherwiseAreNeverKept) {
    const vips::VImage picture = gradient_image(32, 24);
    const std::string jpeg = encoded(picture, ".jpg[strip]");
    std::string arithmetic = jpeg;
    arithmetic[arithmetic.find("\xFF\xC0")] = '\xFF';
    // C9 announces arithmetic coding where C0 announces baseline. The rest of the file stays as it
    // was, so this marker is the only ground for refusal.
    arithmetic[arithmetic.find("\xFF\xC0") + 1] = '\xC9';
    EXPECT_FALSE(stripped(arithmetic, LoadFormat::Jpeg));
    // Half of the file has lost its end marker and part of its scan data.
    EXPECT_FALSE(stripped(jpeg.substr(0, jpeg.size() / 2), LoadFormat::Jpeg));

    const std::string png = encoded(picture, ".png[strip]");
    const std::string header = png.substr(0, 8 + 25);
    // A gamma of 1.0, a colour profile and an animation header, each added alone to a PNG that is
    // otherwise plain.
    for (const std::string& chunk :
         {png_chunk("gAMA", big_endian(100000, 4)), png_chunk("iCCP", std::string("p\0\0", 3)),
          png_chunk("acTL", std::string(8, '\0'))}) {
        SCOPED_TRACE(chunk.substr(4, 4));
        EXPECT_FALSE(stripped(header + chunk + png.substr(8 + 25), LoadFormat::Png));
    }

    const Encoding webp_encoding = encode_image_bytes(picture, settings::OutputFormat::Webp, 90);
    const std::string webp(webp_encoding.begin(), webp_encoding.end());
    // The still picture's chunk is left as it is; the ANIM chunk before it has to be enough for a
    // refusal.
    const std::string body = "WEBP" + riff_chunk("ANIM", std::string(6, '\0')) + webp.substr(12);
    EXPECT_FALSE(stripped("RIFF" + little_endian_32(body.size()) + body, LoadFormat::Webp));
}

TEST(KeptOriginal, TheOriginalIsKeptOnlyWhereItMeetsTheGoalAndIsSmaller) {
    TempDir dir;
    const fs::path input = dir / "photo.jpg";
    const std::string jpeg = encoded(gradient_image(800, 600), ".jpg[strip,Q=70]");
    write_bytes(input, jpeg);
    const ConversionArgs base = quorvel::testing::args_for(input).max_width(1600);
    // The cases below show what the two flags say: the first is false for a photo stored sideways,
    // the second for one with a colour profile.
    const PhotoFacts upright{800, 600, true, true};

    struct Case {
        const char* what;
        ConversionArgs args;
        PhotoFacts facts;
        std::size_t encoded_size;
        bool kept;
    };
    // Each call changes a fresh copy of `base`, so no case carries over the settings of another.
    const auto changed = [&base](auto change) {
        ConversionArgs args = base;
        change(args.output);
        return args;
    };
    // The first three cases vary only the size of the new encoding; a tie goes to the new
    // encoding. The others set it one byte above the file's, so size alone would keep the original
    // and the refusal must come from what the case changes.
    const Case cases[] = {
        {"larger re-encoding", base, upright, jpeg.size() + 1, true},
        {"smaller re-encoding", base, upright, jpeg.size() - 1, false},
        {"as large", base, upright, jpeg.size(), false},
        {"watermark", changed([](OutputSettings& o) { o.watermark.text = "Shop"; }), upright,
         jpeg.size() + 1, false},
        {"square", changed([](OutputSettings& o) { o.square_mode = true; }), upright,
         jpeg.size() + 1, false},
        {"another format",
         changed([](OutputSettings& o) { o.output_format = settings::OutputFormat::Webp; }),
         upright, jpeg.size() + 1, false},
        {"wider than the limit", changed([](OutputSettings& o) { o.max_width = 799; }), upright,
         jpeg.size() + 1, false},
        {"taller than the longest side",
         changed([](OutputSettings& o) {
             // With the facts 600 by 800, the width is within 700 and only the height is over it,
             // so the case fails if the limit is held against the width alone.
             o.max_width = 700;
             o.size_mode = settings::SizeMode::LongestSide;
         }),
         {600, 800, true, true},
         jpeg.size() + 1,
         false},
        {"over the byte budget",
         changed([&](OutputSettings& o) { o.target_bytes = static_cast<int>(jpeg.size()) - 1; }),
         upright, jpeg.size() + 1, false},
        {"stored sideways", base, {800, 600, false, true}, jpeg.size() + 1, false},
        {"with a colour profile", base, {800, 600, true, false}, jpeg.size() + 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Encoding> kept = smaller_original(c.args, c.facts, c.encoded_size);
        ASSERT_EQ(kept.has_value(), c.kept);
        if (kept) {
            // The photo was saved with `strip`, and what is kept must be the file's own bytes.
            EXPECT_EQ(std::string(kept->begin(), kept->end()), jpeg);
        }
    }
}

}  // namespace
}  // namespace quorvel::engine
