#include "engine/decode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <glib.h>

#include "base/system_file.h"
#include "base/text.h"
#include "engine/heif_decode.h"
#include "engine/image.h"
#include "engine/jpeg_check.h"
#include "engine/jpeg_read.h"
#include "engine/load_shrink.h"
#include "engine/orientation.h"
#include "engine/picture_memory.h"
#include "engine/png_check.h"
#include "engine/webp_frame.h"

namespace quorvel::engine {

namespace {

constexpr std::string_view UNSUPPORTED_MESSAGE =
    "This file is not a supported image (JPEG, PNG, WebP, HEIC, HEIF or AVIF).";
constexpr std::string_view DAMAGED_WEBP_MESSAGE = "The WebP file is damaged or truncated.";
constexpr std::string_view UNREADABLE_MESSAGE = "The image could not be read.";
constexpr std::string_view PROCESSING_FAILED_MESSAGE = "The image could not be processed.";

[[noreturn]] void throw_system_error(int error_number) {
    throw std::runtime_error(std::generic_category().message(error_number));
}

// The format is told by the first bytes, as libvips tells it, so that the rest of a file is
// read only when it can be a picture at all. A HEIF file's brands take the most.
constexpr std::size_t SNIFF_BYTES = HEIF_SNIFF_BYTES;

std::optional<LoadFormat> sniff_loader(std::span<const unsigned char> head) {
    constexpr std::array<unsigned char, 8> png_signature = {0x89, 'P',  'N',  'G',
                                                            '\r', '\n', 0x1A, '\n'};
    if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
        return LoadFormat::Jpeg;
    }
    if (head.size() >= png_signature.size() &&
        std::equal(png_signature.begin(), png_signature.end(), head.begin())) {
        return LoadFormat::Png;
    }
    if (head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
        std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
        return LoadFormat::Webp;
    }
    if (is_heif_file(head)) {
        return LoadFormat::Heif;
    }
    return std::nullopt;
}

std::string megabytes(std::int64_t bytes) {
    std::array<char, 32> text{};
    const auto end =
        std::to_chars(text.data(), text.data() + text.size(),
                      static_cast<double>(bytes) / (1 << 20), std::chars_format::fixed, 1)
            .ptr;
    return std::string(text.data(), end) + " MB";
}

// Refuses what cannot be a picture we convert before its content is read.
LoadFormat check_head(std::span<const unsigned char> head, std::int64_t size) {
    if (size == 0) {
        throw std::runtime_error("The file is empty.");
    }
    const std::optional<LoadFormat> loader = sniff_loader(head);
    if (!loader) {
        throw std::runtime_error(std::string(UNSUPPORTED_MESSAGE));
    }
    if (size > MAX_INPUT_FILE_BYTES) {
        throw std::runtime_error("The file is too large to convert: " + megabytes(size) +
                                 " is more than the limit of " + megabytes(MAX_INPUT_FILE_BYTES) +
                                 ".");
    }
    return *loader;
}

// A file's content in a buffer that libvips can own. The buffer comes from malloc, never
// from GLib, whose allocator ends the program when memory runs out.
struct FileBytes {
    unsigned char* data = nullptr;
    std::size_t size = 0;
    LoadFormat loader = LoadFormat::Jpeg;

    FileBytes() = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes() { std::free(data); }

    void allocate(std::size_t capacity) {
        auto* grown =
            static_cast<unsigned char*>(std::realloc(data, std::max<std::size_t>(1, capacity)));
        if (grown == nullptr) {
            throw std::runtime_error(std::string(NO_MEMORY_MESSAGE));
        }
        data = grown;
    }
    std::span<const unsigned char> view() const { return {data, size}; }
};

// Reads up to `wanted` bytes at `offset`; fewer only at the end of the file.
std::size_t read_at(const base::FileDescriptor& file, unsigned char* into, std::size_t wanted,
                    std::size_t offset) {
    std::size_t got = 0;
    if (const std::error_code error = base::read_at(file, {into, wanted}, offset, got)) {
        throw std::runtime_error(error.message());
    }
    return got;
}

std::string decode_failure_message(LoadFormat loader, std::span<const unsigned char> content);

// The first HEADER_FIRST_FILE_BYTES of a file.
std::vector<unsigned char> start_of(const base::FileDescriptor& file) {
    std::vector<unsigned char> start(static_cast<std::size_t>(HEADER_FIRST_FILE_BYTES));
    start.resize(read_at(file, start.data(), start.size(), 0));
    return start;
}

// A large file is read whole only once its header shows a picture that will be decoded; one
// whose header is unreadable, or declares too many pixels, is refused after at most
// HEADER_FIRST_FILE_BYTES of it, with the message it would fail with when read whole.
void check_large_file_header(const std::filesystem::path& path, const base::FileDescriptor& file,
                             LoadFormat loader) {
    if (loader == LoadFormat::Heif) {
        if (const std::optional<HeifFacts> facts = read_heif_facts(path)) {
            check_input_pixels(facts->width, facts->height);
            return;
        }
        // libheif's own words on its start, where the container's boxes are.
        decode_heif_image(start_of(file), {});
        throw std::runtime_error(std::string(UNREADABLE_MESSAGE));
    }
    try {
        const vips::VImage header = read_file_header(path, loader);
        check_input_pixels(header.width(), header.height());
    } catch (const vips::VError&) {
        // The JPEG's own words on what is wrong lie in its first segments.
        const std::vector<unsigned char> start =
            loader == LoadFormat::Jpeg ? start_of(file) : std::vector<unsigned char>();
        throw std::runtime_error(decode_failure_message(loader, start));
    }
}

void read_input_file(const std::filesystem::path& path, FileBytes& bytes) {
    const base::FileDescriptor file = base::open_file(path, O_RDONLY);
    if (!file.is_open()) {
        throw_system_error(errno);
    }
    const std::optional<base::FileStatus> status = base::file_status(file);
    if (!status) {
        throw_system_error(errno);
    }
    std::array<unsigned char, SNIFF_BYTES> head{};
    const std::size_t head_size = read_at(file, head.data(), head.size(), 0);
    bytes.loader = check_head(std::span(head.data(), head_size),
                              std::max(status->size, static_cast<std::int64_t>(head_size)));
    if (status->size > HEADER_FIRST_FILE_BYTES) {
        check_large_file_header(path, file, bytes.loader);
    }

    // The size may change while the file is read: it is read to its end, within the limit
    // (one byte more than the limit shows a file that is too large).
    std::size_t capacity = static_cast<std::size_t>(std::max<std::int64_t>(status->size, 0)) + 1;
    bytes.allocate(capacity);
    for (;;) {
        bytes.size += read_at(file, bytes.data + bytes.size, capacity - bytes.size, bytes.size);
        if (bytes.size < capacity || capacity > MAX_INPUT_FILE_BYTES) {
            break;
        }
        capacity = std::min<std::size_t>(capacity * 2, MAX_INPUT_FILE_BYTES + 1);
        bytes.allocate(capacity);
    }
    bytes.loader = check_head(bytes.view().first(std::min(bytes.size, SNIFF_BYTES)),
                              static_cast<std::int64_t>(bytes.size));
}

// Warnings that libvips logs on this thread while a decode watches for them.
thread_local int* decoder_warnings = nullptr;

class WarningWatch {
  public:
    WarningWatch() : previous_(decoder_warnings) { decoder_warnings = &count_; }
    ~WarningWatch() { decoder_warnings = previous_; }
    WarningWatch(const WarningWatch&) = delete;
    WarningWatch& operator=(const WarningWatch&) = delete;
    bool seen() const { return count_ > 0; }

  private:
    int count_ = 0;
    int* previous_;
};

// Sequential access: libvips reads the file once from top to bottom and never copies a large
// picture into a temporary file first. Opening reads the header only.
vips::VImage open_image(LoadFormat loader, VipsBlob* blob, const LoadShrink& request,
                        VipsFailOn fail_on) {
    vips::VOption* options =
        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", fail_on);
    if (loader == LoadFormat::Jpeg) {
        if (request.jpeg_shrink > 1) {
            options->set("shrink", request.jpeg_shrink);
        }
        return vips::VImage::jpegload_buffer(blob, options);
    }
    if (loader == LoadFormat::Png) {
        return vips::VImage::pngload_buffer(blob, options);
    }
    if (request.webp_scale != 1.0) {
        options->set("scale", request.webp_scale);
    }
    return vips::VImage::webpload_buffer(blob, options);
}

int orientation_of(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) {
        return 1;
    }
    return image.get_int(VIPS_META_ORIENTATION);
}

// A picture still more than four times larger than the box after scaling on load is reduced
// while it is decoded, by the whole-number box filter that libvips' Lanczos resize would
// start with anyway (it box-shrinks while the rest stays at least twice the result), so the
// final picture is the same and its full size is never held: memory in proportion to the box,
// and no temporary file. The short side keeps at least 8 pixels. Returns the factor, or 1.
int streaming_shrink(const vips::VImage& image, int upright_width, int upright_height, FitBox box) {
    const int shrink = static_cast<int>(
        std::floor(box_reduction_factor(upright_width, upright_height, box.width, box.height) / 2));
    return std::max(1, std::min(shrink, std::min(image.width(), image.height()) / 8));
}

// The box filter, rounding sizes up as libvips' resize does.
vips::VImage box_reduce(const vips::VImage& image, int shrink) {
    const auto rounding_up = [] { return vips::VImage::option()->set("ceil", true); };
    if (image.has_alpha()) {
        // Averaged by alpha, as the resize does, so that transparent pixels do not bleed.
        const VipsBandFormat format = image.format();
        return image.premultiply()
            .shrink(shrink, shrink, rounding_up())
            .unpremultiply()
            .rint()
            .cast(format);
    }
    return image.shrink(shrink, shrink, rounding_up());
}

struct Region {
    VipsRegion* region;
    explicit Region(const vips::VImage& image) : region(vips_region_new(image.get_image())) {
        if (region == nullptr) {
            throw vips::VError();
        }
    }
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region() { g_object_unref(region); }
};

// The picture in memory can be read in any order: the steps after it need not line up
// behind one another as they must behind a sequential decoder.
vips::VImage ready_for_random_access(vips::VImage picture) {
    picture.remove(VIPS_META_SEQUENTIAL);
    return picture;
}

// Decodes on this thread, strip after strip from the top, and box-reduces each strip on up to
// two helper threads meanwhile (as many as libvips may use besides this one): the decoder can
// only ever run on one thread, and need not wait for the reduction. Strips are a whole number
// of reductions high, so that reducing them one by one gives the very pixels of reducing the
// whole picture. Every decoding failure is met here, in order, on every run.
vips::VImage decode_reducing(const vips::VImage& source, int shrink) {
    vips::VImage out = new_picture_like(box_reduce(source, shrink));
    VipsImage* in = source.get_image();
    const std::size_t line = VIPS_IMAGE_SIZEOF_LINE(in);
    const std::size_t out_line = VIPS_IMAGE_SIZEOF_LINE(out.get_image());

    const auto reduce_strip = [&out, &source, shrink, out_line](
                                  const std::shared_ptr<std::vector<VipsPel>>& pixels, int top,
                                  int rows) {
        try {
            const vips::VImage strip =
                vips::VImage::new_from_memory(pixels->data(), pixels->size(), source.width(), rows,
                                              source.bands(), source.format())
                    .copy(vips::VImage::option()->set("interpretation", source.interpretation()));
            const vips::VImage reduced = box_reduce(strip, shrink);
            const Region region(reduced);
            VipsRect all{0, 0, reduced.width(), reduced.height()};
            if (vips_region_prepare(region.region, &all) != 0) {
                throw vips::VError();
            }
            for (int y = 0; y < all.height; ++y) {
                std::memcpy(VIPS_IMAGE_ADDR(out.get_image(), 0, top / shrink + y),
                            VIPS_REGION_ADDR(region.region, 0, y), out_line);
            }
        } catch (const vips::VError&) {
            // Decoded pixels can only fail to reduce for want of memory.
            throw std::runtime_error(std::string(NO_MEMORY_MESSAGE));
        }
    };

    const Region decoded(source);
    const int strip_rows = 16 * shrink;
    const int helpers = std::clamp(vips_concurrency_get() - 1, 0, 2);
    std::deque<std::future<void>> reducing;
    for (int top = 0; top < in->Ysize; top += strip_rows) {
        VipsRect strip{0, top, in->Xsize, std::min(strip_rows, in->Ysize - top)};
        if (vips_region_prepare(decoded.region, &strip) != 0) {
            throw vips::VError();
        }
        auto pixels = std::make_shared<std::vector<VipsPel>>(line * strip.height);
        for (int y = 0; y < strip.height; ++y) {
            std::memcpy(pixels->data() + line * y, VIPS_REGION_ADDR(decoded.region, 0, top + y),
                        line);
        }
        if (helpers == 0) {
            reduce_strip(pixels, top, strip.height);
            continue;
        }
        reducing.push_back(std::async(std::launch::async, reduce_strip, pixels, top, strip.height));
        if (reducing.size() > static_cast<std::size_t>(helpers)) {
            reducing.front().get();
            reducing.pop_front();
        }
    }
    for (std::future<void>& strip : reducing) {
        strip.get();
    }
    return ready_for_random_access(out);
}

// Computes every pixel of `image` into a new picture in memory, on this thread, strip after
// strip from the top and straight into the picture's memory. A decoder runs on one thread
// anyway: libvips' threads could only wait for it and hand each strip on (about 800 futex
// calls for a phone photo), and a failure anywhere is met here, in order, on every run.
vips::VImage decode_completely(const vips::VImage& image) {
    vips::VImage out = new_picture_like(image);
    const Region source(image);
    const Region target(out);
    VipsRect all{0, 0, out.width(), out.height()};
    if (vips_region_image(target.region, &all) != 0) {
        throw vips::VError();
    }
    constexpr int STRIP_ROWS = 64;
    for (int top = 0; top < out.height(); top += STRIP_ROWS) {
        VipsRect strip{0, top, out.width(), std::min(STRIP_ROWS, out.height() - top)};
        if (vips_region_prepare_to(source.region, target.region, &strip, 0, top) != 0) {
            throw vips::VError();
        }
    }
    return ready_for_random_access(out);
}

// libjpeg takes a damaged stream for warnings and fills what is missing with flat grey. The
// strict decode stops at the first strip after a warning; only then, or when a warning came
// in the last strip (libvips logs the count when it closes the file), is the stream judged,
// and a file whose warnings cost no picture is decoded once more, tolerating them. A picture
// of one scan, whose decoders never read past its last block (jpeg_ends_unseen), is read by
// libjpeg itself first (decode_one_scan), which shows whether its data ended there; only when
// it did not, or warned, is it judged too.
template <typename Decode, typename DecodeOneScan>
vips::VImage decode_jpeg(std::span<const unsigned char> content, const Decode& decode_with,
                         const DecodeOneScan& decode_one_scan) {
    // A table of zeros, or one read short, raises no warning: the picture just comes out
    // wrong.
    if (!jpeg_header_is_whole(content)) {
        if (const std::optional<std::string> damage = find_jpeg_damage(content)) {
            throw std::runtime_error(*damage);
        }
    }
    const bool ends_unseen = jpeg_ends_unseen(content);
    if (ends_unseen) {
        if (std::optional<vips::VImage> whole = decode_one_scan()) {
            return *std::move(whole);
        }
    }
    std::optional<vips::VImage> image;
    bool warned = false;
    {
        const WarningWatch watch;
        try {
            image = decode_with(VIPS_FAIL_ON_WARNING);
        } catch (const vips::VError&) {
            // Judged below from the file itself.
        }
        warned = watch.seen();
    }
    if (image && !warned && !ends_unseen) {
        return *image;
    }
    if (const std::optional<std::string> damage = find_jpeg_damage(content)) {
        throw std::runtime_error(*damage);
    }
    if (image) {
        return *image;
    }
    // Judged whole: a missing end-of-image marker, which libvips takes for a truncation, is
    // no failure either.
    return decode_with(VIPS_FAIL_ON_NONE);
}

// A JPEG of one scan read by libjpeg itself at 1/shrink, with the fields of libvips' `header`,
// and decoded by `finish`; nothing when it is not known whole that way (OneScanJpeg).
template <typename Finish>
std::optional<vips::VImage> decode_one_scan_jpeg(std::span<const unsigned char> content,
                                                 const vips::VImage& header, int shrink,
                                                 const Finish& finish) {
    const std::optional<OneScanJpeg> read = OneScanJpeg::open(content, header, shrink);
    if (!read) {
        return std::nullopt;
    }
    try {
        vips::VImage image = finish(read->image());
        if (read->read_whole()) {
            return image;
        }
    } catch (const vips::VError&) {
        // Judged from the file itself.
    }
    return std::nullopt;
}

// libspng, with which later libvips builds read PNGs, refuses image data that is whole but
// for a wrong Adler-32 check, which libpng lets pass once every row is read. Such a file is
// read once more without that check, which is all that this leaves out: the critical chunks'
// CRCs were checked already, and a row that cannot be read still fails.
template <typename Decode>
vips::VImage decode_png(std::span<const unsigned char> content, const Decode& decode_with) {
    try {
        return decode_with(VIPS_FAIL_ON_ERROR);
    } catch (const vips::VError&) {
        if (!png_fails_only_its_checksum(content)) {
            throw;
        }
    }
    return decode_with(VIPS_FAIL_ON_TRUNCATED);
}

// libvips keeps one error text for the whole program, which another picture being decoded at
// the same time may empty or add to; the message comes from the file instead, so that each
// file fails with its own message on every run, with one image at a time or many.
std::string decode_failure_message(LoadFormat loader, std::span<const unsigned char> content) {
    switch (loader) {
        case LoadFormat::Jpeg:
            if (const std::optional<std::string> damage = find_jpeg_damage(content)) {
                return *damage;
            }
            break;
        case LoadFormat::Png:
            return std::string(DAMAGED_PNG_MESSAGE);
        case LoadFormat::Webp:
            return std::string(DAMAGED_WEBP_MESSAGE);
        case LoadFormat::Heif:
            break;  // decoded apart, with messages of its own
    }
    // libjpeg reads the stream whole, and libvips fails for a reason of its own.
    return std::string(UNREADABLE_MESSAGE);
}

// Frees the file's bytes with the last image that uses them.
int free_file_bytes(void* data, void*) {
    std::free(data);
    return 0;
}

DecodedImage decode_heif_bytes(std::span<const unsigned char> content,
                               const DecodeOptions& options) {
    DecodedImage decoded = decode_heif_image(content, options);
    if (options.threads > 0) {
        set_thread_limit(decoded.image, options.threads);
    }
    return decoded;
}

// The decoded picture turned upright, unless the turn is left to the resize, without the
// orientation tag, marked when its alpha comes from a PNG's key colour, and with its thread
// limit; returns the turn still to be made (1 when none).
int finish_decoded(vips::VImage& image, int orientation, const PngFacts& png,
                   const DecodeOptions& options) {
    int turn = 1;
    if (orientation >= 2 && orientation <= 8 && options.turn_later) {
        turn = orientation;
    } else if (orientation >= 2 && orientation <= 8) {
        image = turned_upright(image, orientation);
    }
    if (image.get_typeof(VIPS_META_ORIENTATION) != 0) {
        image.remove(VIPS_META_ORIENTATION);
    }
    if (png.key_colour && image.has_alpha()) {
        image.set(KEY_COLOUR_ALPHA_FIELD, 1);
    }
    if (options.threads > 0) {
        set_thread_limit(image, options.threads);
    }
    return turn;
}

// What a picture's header tells before any pixel is decoded: the turn that makes it upright,
// its size upright, the finest box it is made for and how far it is scaled on load.
struct PictureFacts {
    int orientation = 1;
    bool swaps = false;
    int upright_width = 0;
    int upright_height = 0;
    FitBox box;
    LoadShrink request;
};

PictureFacts read_picture_facts(LoadFormat loader, VipsBlob* blob, const DecodeOptions& options) {
    const vips::VImage header = open_image(loader, blob, {}, VIPS_FAIL_ON_ERROR);
    check_input_pixels(header.width(), header.height());
    PictureFacts facts;
    facts.orientation = orientation_of(header);
    facts.swaps = facts.orientation >= 5 && facts.orientation <= 8;
    facts.upright_width = facts.swaps ? header.height() : header.width();
    facts.upright_height = facts.swaps ? header.width() : header.height();
    facts.box = finest_box(options, facts.upright_width, facts.upright_height);
    facts.request = choose_load_shrink(loader, header.width(), header.height(), facts.upright_width,
                                       facts.upright_height, facts.box.width, facts.box.height);
    return facts;
}

// Every pixel of a decoder's picture in memory, box-reduced while it is decoded where the
// picture is far larger than the box; a picture in memory already is taken as it is.
vips::VImage decode_source(const vips::VImage& source, const PictureFacts& facts, bool in_memory) {
    const int shrink = streaming_shrink(source, facts.swaps ? source.height() : source.width(),
                                        facts.swaps ? source.width() : source.height(), facts.box);
    if (shrink > 1) {
        return decode_reducing(source, shrink);
    }
    return in_memory ? source : decode_completely(source);
}

vips::VImage read_jpeg(std::span<const unsigned char> content, VipsBlob* blob,
                       const PictureFacts& facts) {
    const auto decode_with = [&](VipsFailOn fail_on) {
        return decode_source(open_image(LoadFormat::Jpeg, blob, facts.request, fail_on), facts,
                             false);
    };
    const auto decode_one_scan = [&] {
        return decode_one_scan_jpeg(
            content, open_image(LoadFormat::Jpeg, blob, facts.request, VIPS_FAIL_ON_WARNING),
            facts.request.jpeg_shrink,
            [&facts](const vips::VImage& source) { return decode_source(source, facts, false); });
    };
    return decode_jpeg(content, decode_with, decode_one_scan);
}

vips::VImage read_png(std::span<const unsigned char> content, VipsBlob* blob,
                      const PictureFacts& facts) {
    return decode_png(content, [&](VipsFailOn fail_on) {
        return decode_source(open_image(LoadFormat::Png, blob, facts.request, fail_on), facts,
                             false);
    });
}

// A still WebP comes from libwebp whole and checked, in memory already; an animation gives
// its first frame.
vips::VImage read_webp(std::span<const unsigned char> content, VipsBlob* blob,
                       const PictureFacts& facts, const DecodeOptions& options) {
    if (std::optional<vips::VImage> still =
            decode_still_webp(content, facts.request.webp_scale, options.threads != 1)) {
        return decode_source(*still, facts, true);
    }
    if (std::optional<vips::VImage> frame =
            first_animation_frame(content, facts.request.webp_scale)) {
        return decode_source(*frame, facts, false);
    }
    return decode_source(open_image(LoadFormat::Webp, blob, facts.request, VIPS_FAIL_ON_ERROR),
                         facts, false);
}

// JPEG, PNG and WebP: the header's facts, the pixels from the format's own reader, and the
// picture finished. libvips owns the file's bytes from here on.
DecodedImage decode_file_bytes(FileBytes& bytes, const DecodeOptions& options) {
    const std::span<const unsigned char> content = bytes.view();
    const LoadFormat loader = bytes.loader;
    if (loader == LoadFormat::Heif) {
        return decode_heif_bytes(content, options);
    }
    VipsBlob* blob = vips_blob_new(free_file_bytes, bytes.data, bytes.size);
    bytes.data = nullptr;  // the blob owns them now
    struct BlobRef {
        VipsBlob* blob;
        ~BlobRef() { vips_area_unref(VIPS_AREA(blob)); }
    } blob_ref{blob};

    PngFacts png;
    if (loader == LoadFormat::Png) {
        png = check_png_chunks(content);
    }

    try {
        const PictureFacts facts = read_picture_facts(loader, blob, options);
        vips::VImage image = loader == LoadFormat::Jpeg  ? read_jpeg(content, blob, facts)
                             : loader == LoadFormat::Png ? read_png(content, blob, facts)
                                                         : read_webp(content, blob, facts, options);
        const int turn = finish_decoded(image, facts.orientation, png, options);
        return DecodedImage{image, facts.upright_width, facts.upright_height, turn};
    } catch (const vips::VError&) {
        throw std::runtime_error(decode_failure_message(loader, content));
    }
}

// A file read for libvips in pieces, from wherever libvips asks.
struct PiecewiseFile {
    base::FileDescriptor file;
    std::int64_t size = 0;
    std::int64_t position = 0;
};

gint64 read_piece(VipsSourceCustom*, void* buffer, gint64 length, PiecewiseFile* from) {
    std::size_t got = 0;
    if (length < 0 ||
        base::read_at(from->file,
                      {static_cast<unsigned char*>(buffer), static_cast<std::size_t>(length)},
                      static_cast<std::uint64_t>(from->position), got)) {
        return -1;
    }
    from->position += static_cast<gint64>(got);
    return static_cast<gint64>(got);
}

gint64 seek_piece(VipsSourceCustom*, gint64 offset, int whence, PiecewiseFile* from) {
    std::int64_t start = 0;
    if (whence == SEEK_CUR) {
        start = from->position;
    } else if (whence == SEEK_END) {
        start = from->size;
    } else if (whence != SEEK_SET) {
        return -1;
    }
    if (start + offset < 0) {
        return -1;
    }
    from->position = start + offset;
    return from->position;
}

void close_piecewise_file(gpointer from) {
    delete static_cast<PiecewiseFile*>(from);
}

// libvips 8.16 maps a whole JPEG file to read its header and, where the file cannot be mapped
// (as under a limit of the address space), reads it whole into memory from GLib, which ends
// the program when that fails. A source of its own, which reads a file in pieces, is never
// mapped: only the header is read, as libvips 8.14 reads it from a file.
vips::VSource piecewise_source(const std::filesystem::path& path) {
    auto from = std::make_unique<PiecewiseFile>();
    from->file = base::open_file(path, O_RDONLY);
    if (!from->file.is_open()) {
        throw vips::VError(std::generic_category().message(errno));
    }
    const std::optional<base::FileStatus> status = base::file_status(from->file);
    if (!status) {
        throw vips::VError(std::generic_category().message(errno));
    }
    from->size = status->size;
    VipsSourceCustom* custom = vips_source_custom_new();
    if (custom == nullptr) {
        throw vips::VError();
    }
    g_signal_connect(custom, "read", G_CALLBACK(read_piece), from.get());
    g_signal_connect(custom, "seek", G_CALLBACK(seek_piece), from.get());
    g_object_set_data_full(G_OBJECT(custom), "quorvel-file", from.release(), close_piecewise_file);
    return vips::VSource(VIPS_SOURCE(custom));
}

}  // namespace

FitBox finest_box(const DecodeOptions& options, int upright_width, int upright_height) {
    FitBox finest{options.box_width, options.box_height};
    double least = box_reduction_factor(upright_width, upright_height, finest.width, finest.height);
    for (const FitBox& box : options.further_boxes) {
        const double factor =
            box_reduction_factor(upright_width, upright_height, box.width, box.height);
        if (factor < least) {
            finest = box;
            least = factor;
        }
    }
    return finest;
}

void check_input_pixels(std::int64_t width, std::int64_t height) {
    if (width * height > MAX_INPUT_PIXELS) {
        throw std::runtime_error("The image is too large to convert: " + std::to_string(width) +
                                 " x " + std::to_string(height) +
                                 " pixels is more than the limit of 200 megapixels.");
    }
}

std::string vips_failure_message(const vips::VError&) {
    return std::string(PROCESSING_FAILED_MESSAGE);
}

vips::VImage read_file_header(const std::filesystem::path& path, LoadFormat format) {
    const auto options = [] {
        return vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL);
    };
    // libvips takes file names in UTF-8 on every system.
    const std::string name = base::path_to_utf8(path);
    switch (format) {
        case LoadFormat::Jpeg:
            return vips::VImage::jpegload_source(piecewise_source(path), options());
        case LoadFormat::Png:
            return vips::VImage::pngload(name.c_str(), options());
        case LoadFormat::Webp:
            return vips::VImage::webpload(name.c_str(), options());
        case LoadFormat::Heif:
            break;  // read by libheif: read_heif_facts
    }
    throw vips::VError("not a picture");
}

void note_decoder_warning() {
    if (decoder_warnings != nullptr) {
        ++*decoder_warnings;
    }
}

DecodedImage load_upright_image(const std::filesystem::path& input_path,
                                const DecodeOptions& options) {
    FileBytes bytes;
    read_input_file(input_path, bytes);
    return decode_file_bytes(bytes, options);
}

DecodedImage decode_upright_image(std::span<const unsigned char> content,
                                  const DecodeOptions& options) {
    FileBytes bytes;
    bytes.loader = check_head(content.first(std::min(content.size(), SNIFF_BYTES)),
                              static_cast<std::int64_t>(content.size()));
    bytes.allocate(content.size());
    std::copy(content.begin(), content.end(), bytes.data);
    bytes.size = content.size();
    return decode_file_bytes(bytes, options);
}

}  // namespace quorvel::engine
