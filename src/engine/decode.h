#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <vips/vips8>

#include "engine/load_shrink.h"

namespace quorvel::engine {

// Pictures above this many pixels are refused before any pixel is decoded: the largest
// camera sensors sold have 200 megapixels, and a bigger declared size is far more often a
// decompression bomb than a photo. Decoding 200 megapixels takes about 600 MB.
inline constexpr std::int64_t MAX_INPUT_PIXELS = 200'000'000;

// Refuses a picture of width x height pixels above MAX_INPUT_PIXELS, with the message that
// users read, before any of its pixels is decoded.
void check_input_pixels(std::int64_t width, std::int64_t height);

inline constexpr std::string_view NO_MEMORY_MESSAGE =
    "There is not enough memory to convert this image.";

// Files larger than this are refused before they are read. No JPEG, PNG or WebP file of a
// picture within MAX_INPUT_PIXELS needs more: the widest samples these formats store are
// PNG's 16-bit RGBA, 8 bytes a pixel, and even stored without compression (deflate's stored
// blocks add 5 bytes in 64 KB, each row one filter byte) that is 1,600 MB for 200
// megapixels. The 77 MB above that leave room for profiles, metadata and text chunks.
inline constexpr std::int64_t MAX_INPUT_FILE_BYTES = std::int64_t{1600} << 20;
static_assert(MAX_INPUT_FILE_BYTES >= MAX_INPUT_PIXELS * 8 + (64 << 20));

// Files larger than this are read whole only after their header has been read from the file
// and shows a picture that will be decoded. Smaller ones are read at once: holding one costs
// no more than the base allowance of a conversion.
inline constexpr std::int64_t HEADER_FIRST_FILE_BYTES = std::int64_t{16} << 20;

// The memory one picture takes while it is decoded, for a picture of W x H pixels with B bands
// of S bytes each, W' x H' after scaling on load and the reduction while decoding (which leaves
// at most three times the box on a side), in a file of F bytes:
//   F + W' x H' x B x S (the picture handed back)
//   + for a progressive or multi-scan JPEG, libjpeg's coefficients: 2 bytes for every sample
//     of every component at full resolution (W x H x 8 for CMYK, x 3 for 4:2:0 colour)
//   + for an interlaced PNG, the whole picture inside libvips: W x H x B x S
//   + for a WebP, its frame inside libwebp: W' x H' x 4
//   + a few strips of rows otherwise.
// A HEIF picture is never scaled on load: F + its coded data + W x H x B x S twice
// (heif_decode.h), 1.2 GB for an 8-bit 200-megapixel photo.
// At MAX_INPUT_PIXELS the worst cases are an interlaced 16-bit RGBA PNG converted at close to
// its own width (F + 1.6 GB + 1.6 GB) and a progressive CMYK JPEG (F + 1.6 GB + 0.8 GB). A
// batch that converts one image at a time peaks at its largest picture's figure.

// The metadata field that marks alpha which came from a PNG's transparent key colour (a grey
// or RGB PNG with a tRNS chunk) rather than from an alpha channel.
inline constexpr const char* KEY_COLOUR_ALPHA_FIELD = "quorvel-key-colour-alpha";

struct DecodeOptions {
    // The caller will fit the upright picture into this box (0 = unbounded). JPEG and WebP
    // pictures much larger than the box are then scaled down while they are decoded, which
    // is much faster; the picture handed back stays at least as large as the box.
    int box_width = 0;
    int box_height = 0;
    // Further boxes that the same picture is fitted into, for several outputs made from one
    // decode: the decoder scales it down only as far as the box that keeps most of it allows,
    // so that the output of that box is exactly what it would be from a decode of its own.
    std::vector<FitBox> further_boxes = {};
    // Threads on which a picture that is coded in parts (a HEIF grid of tiles) may be
    // decoded; 0 for one per CPU the process may use.
    int decoding_threads = 0;
    // A HEIF file's own thumbnail stands in for its picture when it is at least as large as
    // the picture fitted into the box: for previews, never for outputs.
    bool embedded_thumbnail = false;
    // The picture comes back as it is stored, and `orientation` says how to turn it upright
    // (turned_upright), for a caller that turns it more cheaply once it is smaller.
    bool turn_later = false;
    // How many threads the picture may keep busy (libwebp's second thread while it decodes,
    // libvips' threads for everything computed from it, set_thread_limit); 0 leaves the
    // engine's defaults.
    int threads = 0;
};

struct DecodedImage {
    vips::VImage image;  // upright (unless `turn_later`), in memory, possibly scaled on load
    int upright_width;   // size of the whole upright picture, before any scaling on load
    int upright_height;
    int orientation = 1;  // with `turn_later`, the EXIF turn still to make; otherwise 1
};

// Of the boxes of `options`, the one that keeps most of an upright picture of this size: the
// one it is reduced least to fit.
FitBox finest_box(const DecodeOptions& options, int upright_width, int upright_height);

// Reads a JPEG, PNG, WebP or HEIF (HEIC, AVIF) file, recognised by its first bytes (first
// frame only; a HEIF file's primary picture), decodes every pixel on the calling thread (a
// HEIF grid's tiles on `decoding_threads`), turns the picture upright by its EXIF orientation
// or the HEIF container's own turn and removes the tag. A damaged file fails the same way on
// every run, whatever the number of libvips threads and whatever else runs at the same time;
// the picture handed back is whole and needs the file no more. The file is read into memory
// and closed before this returns; one larger than HEADER_FIRST_FILE_BYTES only once its
// header has been found good. Throws std::runtime_error with a one-line message for anything
// else.
DecodedImage load_upright_image(const std::filesystem::path& input_path,
                                const DecodeOptions& options = {});

// The same for a file's content already in memory.
DecodedImage decode_upright_image(std::span<const unsigned char> content,
                                  const DecodeOptions& options = {});

// Opens the file's header with the format's libvips loader: nothing else is read, no pixel
// decoded. Throws vips::VError when the header cannot be read, and for HEIF, which libheif
// reads (read_heif_facts).
vips::VImage read_file_header(const std::filesystem::path& path, LoadFormat format);

// The message of a failure of libvips while the picture at hand is processed. libvips keeps
// one error text for the whole program, which the failures of pictures processed at the same
// time on other threads add to and empty at any moment, so the text that comes with `error`
// may be another picture's, or nothing: the message is the engine's own, the same for the
// same failure whatever else runs.
std::string vips_failure_message(const vips::VError& error);

// Runs `work`; a failure of libvips leaves it as a std::runtime_error with that message.
// Each entry point that processes pictures after decoding runs its work through this once.
template <typename Work>
auto with_vips_failure_message(Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const vips::VError& error) {
        throw std::runtime_error(vips_failure_message(error));
    }
}

// libvips reports a decoder's warnings through GLib's log, on the thread that decodes; the
// engine's log handler passes each one here, so that a decode sees the warnings it raised.
void note_decoder_warning();

}  // namespace quorvel::engine
