/*
 * Decides whether an input file can stand in for its own re-encoding, and builds the copy that
 * would. smaller_original reads the file again, tells its format from its first bytes, tests the
 * goal with may_keep_original and only then has without_metadata walk the content. The walker of
 * each format copies the wanted segments or chunks byte for byte into a new buffer, so the
 * compressed picture data is never re-encoded. Each walker gives up with nothing when a length
 * runs past the data or it meets something it refuses, and the caller then has no original to
 * keep.
 */
#include "engine/kept_original.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/system_file.h"
#include "engine/heif_decode.h"
#include "engine/image.h"

namespace quorvel::engine {

namespace {

using Bytes = std::span<const unsigned char>;

// Shifts each byte in from the right, so the bytes 00 10 give 16. The caller must have checked
// that `count` bytes stand at `at`; more than 4 would push the first ones out of the value.
std::uint32_t big_endian(Bytes bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[at + i];
    }
    return value;
}

std::uint32_t little_endian_32(Bytes bytes, std::size_t at) {
    // The last byte is widened to unsigned before its shift: as an int, a value of 0x80 or more
    // would land in the sign bit.
    return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// Copies without a bounds check: the walkers compare the length with what is left of the file
// before they call it.
void append(Encoding& out, Bytes bytes, std::size_t at, std::size_t count) {
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
}

bool starts_with(Bytes bytes, std::size_t at, std::string_view text) {
    return at + text.size() <= bytes.size() &&
           std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

// Browsers show baseline, extended and progressive Huffman-coded JPEGs only: the frames of
// arithmetic, lossless and hierarchical coding, and arithmetic coding's tables, are refused.
bool is_refused_coding(unsigned char marker) {
    // 0xC4 (Huffman tables) and 0xC8 (reserved) lie among the frame markers but are no frames.
    // 0xCC, the arithmetic coding tables, is deliberately not excepted, so that it is refused with
    // the frames above 0xC2.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8;
    return frame && marker > 0xC2;
}

// Application segments that stay: JFIF's header without a thumbnail, and Adobe's, which says
// how the colours are coded. Every other one (EXIF, XMP, ICC, IPTC, a maker's) and comments go.
bool is_kept_segment(Bytes jpeg, std::size_t at, unsigned char marker, std::size_t length) {
    if (marker == 0xFE) {
        return false;
    }
    // Tables, frame and scan headers and the restart interval are needed to decode the picture, so
    // whatever is no application segment stays.
    if (marker < 0xE0 || marker > 0xEF) {
        return true;
    }
    // The name starts 4 bytes in, after the marker and the length. A length of 16 is JFIF's fixed
    // fields alone (2 for the length, 5 for the name, 9 for the rest), which leaves no room for
    // thumbnail pixels. The string_view is given its size because the name's closing zero would
    // otherwise end it at 4.
    return (marker == 0xE0 && length == 16 &&
            starts_with(jpeg, at + 4, std::string_view("JFIF\0", 5))) ||
           (marker == 0xEE && starts_with(jpeg, at + 4, "Adobe"));
}

// Where the entropy-coded data that starts at `at` ends: at the next marker that is not a
// restart; none when the file ends first.
std::optional<std::size_t> entropy_end(Bytes jpeg, std::size_t at) {
    for (; at + 1 < jpeg.size(); ++at) {
        const unsigned char next = jpeg[at + 1];
        // In scan data FF 00 is a stuffed data byte and FF D0 to FF D7 are restart markers, so
        // neither ends it. FF FF does: the fill bytes are left to the caller's loop, which skips
        // them before the next marker.
        if (jpeg[at] == 0xFF && next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) {
            return at;
        }
    }
    return std::nullopt;
}

// A JPEG, segment by segment; the entropy-coded data after each scan's header is copied up to
// the next marker.
std::optional<Encoding> jpeg_without_metadata(Bytes jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return std::nullopt;
    }
    Encoding out = {0xFF, 0xD8};
    std::size_t at = 2;
    for (;;) {
        // Stops on the last FF of a run, the one that belongs to the marker.
        while (at + 2 < jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] == 0xFF) {
            ++at;  // fill bytes
        }
        if (at + 2 > jpeg.size() || jpeg[at] != 0xFF) {
            return std::nullopt;
        }
        const unsigned char marker = jpeg[at + 1];
        if (marker == 0xD9) {
            append(out, jpeg, at, 2);
            return out;  // what follows the end (other pictures, a maker's trailer) is left
        }
        // The length counts its own two bytes but not the marker: a JFIF header of length 16 takes
        // 18 bytes in the file. When the file ends before the length field, 0 stands in for it and
        // fails the next test, as does a stored length below 2.
        const std::size_t length = at + 4 <= jpeg.size() ? big_endian(jpeg, at + 2, 2) : 0;
        if (length < 2 || at + 2 + length > jpeg.size() || is_refused_coding(marker)) {
            return std::nullopt;
        }
        if (is_kept_segment(jpeg, at, marker, length)) {
            append(out, jpeg, at, 2 + length);
        }
        at += 2 + length;
        // A scan header is followed by data that has no length of its own. After it the loop goes
        // on at the next marker, since a progressive picture has more scans, with tables between
        // them.
        if (marker == 0xDA) {
            const std::optional<std::size_t> end = entropy_end(jpeg, at);
            if (!end) {
                return std::nullopt;
            }
            append(out, jpeg, at, *end - at);
            at = *end;
        }
    }
}

constexpr std::array<unsigned char, 8> PNG_SIGNATURE = {0x89, 'P',  'N',  'G',
                                                        0x0D, 0x0A, 0x1A, 0x0A};
// gAMA of 1/2.2, which is how the picture is shown without it.
constexpr std::uint32_t PNG_WEB_GAMMA = 45455;

std::optional<Encoding> png_without_metadata(Bytes png) {
    if (png.size() < PNG_SIGNATURE.size() ||
        !std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), png.begin())) {
        return std::nullopt;
    }
    Encoding out(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end());
    std::size_t at = PNG_SIGNATURE.size();
    // A chunk is 12 bytes plus its data: length, type and checksum take 4 each. The loop condition
    // keeps the subtraction below from wrapping around.
    while (at + 12 <= png.size()) {
        const std::size_t length = big_endian(png, at, 4);
        if (length > png.size() - at - 12) {
            return std::nullopt;
        }
        const std::string type(reinterpret_cast<const char*>(png.data() + at + 4), 4);
        const std::size_t whole = 12 + length;
        if (type == "IHDR" || type == "PLTE" || type == "tRNS" || type == "IDAT" ||
            type == "sRGB") {
            // The chunk goes over with its checksum, which covers only its own type and data and
            // so still holds.
            append(out, png, at, whole);
        } else if (type == "IEND") {
            append(out, png, at, whole);
            return out;
        } else if (type == "gAMA") {
            // The web's gamma is accepted but not copied, as the picture shows the same without
            // it. The length is tested first, so that the 4 bytes read are the chunk's data.
            if (length != 4 || big_endian(png, at + 8, 4) != PNG_WEB_GAMMA) {
                return std::nullopt;
            }
        } else if (type == "iCCP" || type == "cICP" || type == "acTL" || type == "fcTL" ||
                   type == "fdAT" || (type[0] >= 'A' && type[0] <= 'Z')) {
            // A profile, an animation, or a critical chunk of unknown meaning.
            return std::nullopt;
        }
        at += whole;
    }
    // The data ended without an IEND chunk, so the file is not whole.
    return std::nullopt;
}

std::optional<Encoding> webp_without_metadata(Bytes webp) {
    if (webp.size() < 20 || !starts_with(webp, 0, "RIFF") || !starts_with(webp, 8, "WEBP")) {
        return std::nullopt;
    }
    const std::size_t riff_end = std::min<std::size_t>(webp.size(), 8 + little_endian_32(webp, 4));
    // The copied header still holds the old RIFF size, which is rewritten at the end.
    Encoding out(webp.begin(), webp.begin() + 12);
    std::size_t at = 12;
    std::size_t flags_at = 0;
    while (at + 8 <= riff_end) {
        const std::string type(reinterpret_cast<const char*>(webp.data() + at), 4);
        const std::size_t length = little_endian_32(webp, at + 4);
        // Chunks are padded to an even length that the length field leaves out: 5 bytes of data
        // make 8 + 5 + 1 = 14.
        const std::size_t whole = 8 + length + (length & 1);
        if (length > riff_end - at - 8) {
            return std::nullopt;
        }
        if (type == "ANIM" || type == "ANMF" || type == "ICCP") {
            return std::nullopt;
        }
        if (type == "VP8X") {
            if (length < 10) {
                return std::nullopt;
            }
            // The flags are the first data byte, after the chunk's 8-byte header: with 12 bytes
            // already written they land at 20. Since the output never starts empty, 0 can mean
            // that there is no VP8X chunk.
            flags_at = out.size() + 8;
        }
        if (type == "VP8X" || type == "VP8 " || type == "VP8L" || type == "ALPH") {
            // The padding byte of the last chunk may be absent, so the copy stops at the end of
            // the data.
            append(out, webp, at, std::min(whole, riff_end - at));
        }
        at += whole;
    }
    if (flags_at != 0) {
        // No EXIF or XMP chunk any more.
        out[flags_at] &= static_cast<unsigned char>(~0x0Cu);
    }
    // The RIFF size leaves out its own first 8 bytes and is stored lowest byte first: an output of
    // 1032 bytes gives 1024, written 00 04 00 00.
    const std::uint32_t riff_size = static_cast<std::uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) {
        out[4 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(riff_size >> (8 * i));
    }
    return out;
}

std::optional<LoadFormat> format_of(Bytes content) {
    if (content.size() >= 3 && content[0] == 0xFF && content[1] == 0xD8 && content[2] == 0xFF) {
        return LoadFormat::Jpeg;
    }
    if (content.size() >= 8 &&
        std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), content.begin())) {
        return LoadFormat::Png;
    }
    if (content.size() >= 12 && starts_with(content, 0, "RIFF") &&
        starts_with(content, 8, "WEBP")) {
        return LoadFormat::Webp;
    }
    if (is_heif_file(content.first(std::min(content.size(), HEIF_SNIFF_BYTES)))) {
        return LoadFormat::Heif;
    }
    return std::nullopt;
}

// HEIF matches no output format, so such an input is never kept.
bool is_file_of(LoadFormat format, settings::OutputFormat output_format) {
    switch (output_format) {
        case settings::OutputFormat::Jpg:
            return format == LoadFormat::Jpeg;
        case settings::OutputFormat::Png:
            return format == LoadFormat::Png;
        case settings::OutputFormat::Webp:
            return format == LoadFormat::Webp;
    }
    return false;
}

}  // namespace

PhotoFacts facts_of(const DecodedImage& decoded) {
    return {decoded.upright_width, decoded.upright_height, decoded.orientation == 1,
            is_web_ready(decoded.image)};
}

bool may_keep_original(const PhotoFacts& facts, LoadFormat file_format,
                       const OutputSettings& output) {
    // With a width rule the height is free: against a limit of 1000, a photo of 800 x 1200 passes
    // by width but fails by longest side. A side equal to the limit passes.
    const bool within_size =
        output.size_mode == settings::SizeMode::LongestSide
            ? std::max(facts.upright_width, facts.upright_height) <= output.max_width
            : facts.upright_width <= output.max_width;
    return output.watermark.text.empty() && !output.square_mode && !output.framing &&
           is_file_of(file_format, output.output_format) && within_size &&
           facts.upright_as_stored && facts.web_ready;
}

std::optional<Encoding> without_metadata(std::span<const unsigned char> content,
                                         LoadFormat format) {
    switch (format) {
        case LoadFormat::Jpeg:
            return jpeg_without_metadata(content);
        case LoadFormat::Png:
            return png_without_metadata(content);
        case LoadFormat::Webp:
            return webp_without_metadata(content);
        case LoadFormat::Heif:
            break;
    }
    return std::nullopt;
}

std::optional<Encoding> smaller_original(const ConversionArgs& args, const PhotoFacts& facts,
                                         std::size_t encoded_size) {
    const base::FileDescriptor file = base::open_file(args.input_path, base::READ_WITHOUT_WAITING);
    std::string content;
    if (!file.is_open() || base::read_to_end(file, content)) {
        return std::nullopt;
    }
    const Bytes bytes(reinterpret_cast<const unsigned char*>(content.data()), content.size());
    const std::optional<LoadFormat> format = format_of(bytes);
    if (!format || !may_keep_original(facts, *format, args.output)) {
        return std::nullopt;
    }
    std::optional<Encoding> kept = without_metadata(bytes, *format);
    // A tie goes to the re-encoding, while a size equal to the byte budget is still within it.
    if (!kept || kept->size() >= encoded_size ||
        (args.output.target_bytes &&
         static_cast<std::int64_t>(kept->size()) > *args.output.target_bytes)) {
        return std::nullopt;
    }
    return kept;
}

}  // namespace quorvel::engine
