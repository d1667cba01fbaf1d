/*
 * Encodes the same pictures twice, once through encode_image_bytes and once through libvips' own
 * WebP saver, and expects equal bytes at several qualities. The libvips side goes through
 * libwebpmux first, which takes out its metadata chunks, so a difference in the picture data or
 * the container fails the test. Generated pictures are there on every run, and photos join them
 * when a corpus folder is found. The remaining tests walk the chunks of the finished file to look
 * for metadata, and check the error for a side that is too long.
 */
#include "engine/webp_writer.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <webp/mux.h>

#include "base/numbers.h"
#include "engine/decode.h"
#include "engine/encoders.h"
#include "engine/image.h"
#include "support/failure.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::corpus_dir;
using quorvel::testing::failure_message;
using quorvel::testing::gradient_image;

// A libvips image holding its own copy of the pixels.
vips::VImage pixels_image(const void* data, std::size_t size, int width, int height, int bands,
                          VipsBandFormat format) {
    // The copy lets callers pass a local buffer, as noisy_rgba does: its vector is gone before the
    // image is read.
    return vips::VImage(vips_image_new_from_memory_copy(data, size, width, height, bands, format));
}

// The WebP encoding as libvips' saver makes it, with the metadata chunks that it adds even
// when told to strip taken out again by libwebpmux.
Encoding libvips_webp(const vips::VImage& image, int quality) {
    vips::VImage picture = image;
    // Pictures with one or two bands go through to_rgba even when they are web ready, so grey
    // reaches the saver as colour.
    if (!is_web_ready(picture) || picture.bands() < 3) {
        picture = to_rgba(picture);
    }
    void* buffer = nullptr;
    std::size_t size = 0;
    picture.write_to_buffer(".webp", &buffer, &size,
                            vips::VImage::option()
                                ->set("Q", quality)
                                ->set("lossless", false)
                                ->set("effort", 6)
                                ->set("strip", true));
    Encoding encoding(static_cast<unsigned char*>(buffer),
                      static_cast<unsigned char*>(buffer) + size);
    // The saver hands over a GLib buffer, so it is released with g_free once its bytes are in the
    // vector.
    g_free(buffer);

    WebPData data{encoding.data(), encoding.size()};
    // With 0 the mux does not copy the data but points into encoding, which must stay unchanged
    // until the last call that reads it.
    WebPMux* mux = WebPMuxCreate(&data, 0);
    EXPECT_NE(mux, nullptr);
    bool changed = WebPMuxDeleteChunk(mux, "EXIF") == WEBP_MUX_OK;
    // The delete stands left of the || so that it runs even when an earlier chunk was already
    // found. Chunk names have four characters, hence the space in "XMP ".
    changed = (WebPMuxDeleteChunk(mux, "XMP ") == WEBP_MUX_OK) || changed;
    changed = (WebPMuxDeleteChunk(mux, "ICCP") == WEBP_MUX_OK) || changed;
    if (changed) {
        WebPData assembled;
        WebPDataInit(&assembled);
        EXPECT_EQ(WebPMuxAssemble(mux, &assembled), WEBP_MUX_OK);
        // Assembling wrote to memory of its own, so encoding can be overwritten here. The mux now
        // points at old contents and may just be deleted.
        encoding.assign(assembled.bytes, assembled.bytes + assembled.size);
        WebPDataClear(&assembled);
    }
    WebPMuxDelete(mux);
    return encoding;
}

// A picture with alpha that varies, noise and edges.
vips::VImage noisy_rgba(int width, int height) {
    // The seed is fixed and the generator is used without a distribution, so the pixels are the
    // same on every run and standard library.
    std::mt19937 random(5);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::size_t x = (i / 4) % width;
        // Every fourth byte is alpha and rises from left to right: at width 17 it goes from 0 to
        // 16 * 255 / 17 = 240. The other bytes are noise.
        pixels[i] = static_cast<unsigned char>(i % 4 == 3 ? (x * 255) / width : random() % 256);
    }
    return pixels_image(pixels.data(), pixels.size(), width, height, 4, VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// The sizes and band counts reach different paths: grey has to be converted, and 17x3 fills no
// whole number of 16-pixel blocks in either direction.
std::vector<std::pair<std::string, vips::VImage>> pictures() {
    std::vector<std::pair<std::string, vips::VImage>> out = {
        {"RGB gradient", gradient_image(320, 240)},
        {"RGBA with varying alpha", noisy_rgba(211, 97)},
        {"grey", gradient_image(150, 90, 1)},
        {"grey with alpha", gradient_image(64, 64, 2)},
        {"1x1", gradient_image(1, 1)},
        {"odd 17x3", noisy_rgba(17, 3)},
    };
    const fs::path corpus = corpus_dir();
    if (corpus.empty()) {
        return out;
    }
    const char* photos[] = {
        "orientation/exif-samples_canon_hdr_NO.jpg",
        "orientation/recurser_Portrait_6.jpg",
        "webp/image-webp/gallery1_3.webp",
        "webp/libwebp-test-data/lossless_vec_1_15.webp",
        "png/pillow/tRNS_RGBA.png",  // missing files are left out
    };
    for (const char* photo : photos) {
        const fs::path path = corpus / photo;
        if (!fs::exists(path)) {
            continue;
        }
        const DecodedImage decoded = load_upright_image(path, DecodeOptions{800, 0});
        const vips::VImage image = decoded.image;
        const int width = std::min(800, image.width());
        // Keeps the proportions but at least one row: 4000x2 becomes 800 wide and 2 * 0.2 = 0.4
        // high, which would round to 0.
        const int height = static_cast<int>(
            std::max(1LL, base::round_half_even(image.height() * (double(width) / image.width()))));
        // copy_memory computes the pixels once, so that both encoders at all three qualities read
        // the same finished picture instead of running the decoding and resizing again.
        out.emplace_back(photo, to_web_colour(resize_exact(image, width, height)).copy_memory());
    }
    return out;
}

TEST(WebpWriter, BytesAreTheSameAsLibvipsSaverAfterItsMetadataIsTakenOut) {
    for (const auto& [name, picture] : pictures()) {
        // 40 and 95 are the lowest and highest quality that validate_settings accepts, and 82 is
        // the quality of the WebP preset.
        for (const int quality : {40, 82, 95}) {
            SCOPED_TRACE(name + " at " + std::to_string(quality));
            const Encoding ours =
                encode_image_bytes(picture, settings::OutputFormat::Webp, quality);
            EXPECT_TRUE(ours == libvips_webp(picture, quality))
                << "ours has " << ours.size() << " bytes";
        }
    }
}

std::vector<std::string> riff_chunks(const Encoding& webp) {
    std::vector<std::string> chunks;
    // The first chunk follows the 12 bytes of "RIFF", file size and "WEBP". The loop needs 8 more
    // bytes, for a name and a length, before it reads either.
    for (std::size_t at = 12; at + 8 <= webp.size();) {
        // The length is little-endian. The top byte is widened to unsigned first, since shifting
        // 0x80 or more by 24 as an int would reach the sign bit.
        const std::uint32_t length = webp[at + 4] | (webp[at + 5] << 8) | (webp[at + 6] << 16) |
                                     (std::uint32_t{webp[at + 7]} << 24);
        chunks.emplace_back(webp.begin() + at, webp.begin() + at + 4);
        // The mask 0x2c is the sum of the three flags. The alpha flag, 0x10, lies outside it, so
        // transparent pictures pass.
        if (chunks.back() == "VP8X") {
            // The flags byte: ICC profile 0x20, EXIF 0x08, XMP 0x04.
            EXPECT_EQ(webp[at + 8] & 0x2c, 0);
        }
        // Chunks are padded to an even length that the length field leaves out: 5 bytes of data
        // move on by 8 + 5 + 1 = 14.
        at += 8 + length + (length & 1);
    }
    return chunks;
}

TEST(WebpWriter, WritesNoMetadataChunks) {
    vips::VImage tagged = gradient_image(64, 48).copy();
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
    vips_image_set_blob_copy(tagged.get_image(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
    std::vector<std::pair<std::string, vips::VImage>> cases = {{"XMP field", tagged},
                                                               {"with alpha", noisy_rgba(40, 30)}};
    const fs::path corpus = corpus_dir();
    if (!corpus.empty()) {
        // A camera photo with EXIF (GPS and serials included).
        cases.emplace_back(
            "camera photo",
            load_upright_image(corpus / "orientation/exif-samples_canon_hdr_NO.jpg").image);
    }
    for (const auto& [name, picture] : cases) {
        SCOPED_TRACE(name);
        const Encoding webp = encode_image_bytes(picture, settings::OutputFormat::Webp, 82);
        // Stops the case here if there is no room for the file header and one chunk header, 12 + 8
        // bytes, as the next lines read at fixed positions.
        ASSERT_GT(webp.size(), 20u);
        EXPECT_EQ(std::string(webp.begin(), webp.begin() + 4), "RIFF");
        EXPECT_EQ(std::string(webp.begin() + 8, webp.begin() + 12), "WEBP");
        for (const std::string& chunk : riff_chunks(webp)) {
            // A list of what may appear, so a lossless "VP8L" chunk fails as well as a metadata
            // chunk.
            EXPECT_TRUE(chunk == "VP8 " || chunk == "VP8X" || chunk == "ALPH") << chunk;
        }
    }
}

TEST(WebpWriter, RefusesPicturesBeyondWebpsLimit) {
    // One pixel beyond the limit in width and a single row high, so the width alone causes the
    // refusal and the buffer stays small.
    const std::vector<unsigned char> row(16384 * 3, 128);
    EXPECT_EQ(failure_message<std::runtime_error>([&] { encode_webp(row, 16384, 1, 3, 80); }),
              "The picture is too large for WebP: at most 16383 pixels a side.");
}

}  // namespace
}  // namespace quorvel::engine
