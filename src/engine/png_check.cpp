/*
 * Walks the chunks of a PNG held in memory and inflates its image data into a scratch buffer,
 * keeping no pixels. check_png_chunks goes over the chunks once and inflates the IDAT data only
 * when that pass stops without reaching IEND. png_fails_only_its_checksum gathers the IDAT pieces,
 * inflates the bare deflate data and compares its own Adler-32 with the stored one. The pieces
 * point into the caller's content, which must stay alive and unchanged during a call.
 */
#include "engine/png_check.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

namespace quorvel::engine {

namespace {

// The caller makes sure that four bytes can be read. Each byte is widened before its shift, so a
// first byte of 0x80 or more stays unsigned; 00 00 01 02 gives 258.
std::uint32_t read_be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// True when the image data of the IDAT chunks (however many arrived) forms a complete zlib
// stream.
bool idat_stream_is_complete(
    const std::vector<std::pair<const unsigned char*, std::size_t>>& idat) {
    // The zeroed fields select zlib's own allocator and an empty input, which inflateInit reads.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    // Each round overwrites the last, so memory stays at 64 KB however large the picture is.
    std::vector<unsigned char> sink(1 << 16);
    int status = Z_OK;
    for (const auto& [data, length] : idat) {
        stream.next_in = const_cast<unsigned char*>(data);
        stream.avail_in = static_cast<uInt>(length);
        while (stream.avail_in > 0 && status == Z_OK) {
            stream.next_out = sink.data();
            stream.avail_out = static_cast<uInt>(sink.size());
            status = inflate(&stream, Z_NO_FLUSH);
            // Not fatal in zlib: the call could make no progress. Left standing, it would end both
            // loops and count the data as incomplete.
            if (status == Z_BUF_ERROR) {
                status = Z_OK;
            }
        }
        if (status != Z_OK) {
            break;
        }
    }
    inflateEnd(&stream);
    // zlib reports the end only after its Adler-32 check has matched. With no pieces the status is
    // still Z_OK, so the result is false.
    return status == Z_STREAM_END;
}

using Pieces = std::vector<std::pair<const unsigned char*, std::size_t>>;

// The first bytes of the image data, across as many IDAT chunks as they take.
std::vector<unsigned char> first_bytes(const Pieces& pieces, std::size_t count) {
    std::vector<unsigned char> bytes;
    for (const auto& [data, length] : pieces) {
        // The subtraction cannot wrap, as the loop ends once count is reached. Pieces of 1 and 5
        // bytes with a count of 2 give one byte each; too few bytes give a shorter result, which
        // callers check.
        bytes.insert(bytes.end(), data, data + std::min(length, count - bytes.size()));
        if (bytes.size() == count) {
            break;
        }
    }
    return bytes;
}

// The image data of the first run of IDAT chunks, as much of it as the file holds.
Pieces image_data(std::span<const unsigned char> content) {
    Pieces idat;
    std::size_t offset = 8;
    while (offset + 8 <= content.size()) {
        const std::uint32_t length = read_be32(content.data() + offset);
        const std::string_view type(reinterpret_cast<const char*>(content.data() + offset + 4), 4);
        const std::size_t available = content.size() - offset - 8;
        if (type == "IDAT") {
            idat.emplace_back(content.data() + offset + 8,
                              std::min<std::size_t>(length, available));
        } else if (!idat.empty()) {
            break;
        }
        if (length > available) {
            break;
        }
        // Length, type and CRC take 12 bytes beside the data. The sum is made in size_t, so a
        // large length does not wrap at 32 bits.
        offset += std::size_t{12} + length;
    }
    return idat;
}

}  // namespace

bool png_fails_only_its_checksum(std::span<const unsigned char> content) {
    const Pieces idat = image_data(content);
    // A zlib stream: its method and window, a header check, no preset dictionary.
    const std::vector<unsigned char> header = first_bytes(idat, 2);
    // For example 78 9C passes: the low four bits of 78 are 8, 0x789C is 30876 or 31 times 996,
    // and bit 32 of 9C is clear.
    if (header.size() < 2 || (header[0] & 15) != 8 || ((header[0] << 8) | header[1]) % 31 != 0 ||
        (header[1] & 32) != 0) {
        return false;
    }
    z_stream stream{};
    // A negative window size makes zlib expect no header or trailer, so a wrong Adler-32 cannot
    // turn into an inflate error.
    if (inflateInit2(&stream, -15) != Z_OK) {  // the bare deflate data, checked here
        return false;
    }
    std::vector<unsigned char> sink(1 << 16);
    std::uint32_t adler = 1;
    int status = Z_OK;
    // The two header bytes may lie in separate chunks: a first piece of 1 byte uses up one, the
    // next piece the other.
    std::size_t skip = 2;
    Pieces rest;  // what follows the deflate data
    for (const auto& [data, length] : idat) {
        const std::size_t skipped = std::min(skip, length);
        skip -= skipped;
        if (status == Z_STREAM_END) {
            rest.emplace_back(data + skipped, length - skipped);
            continue;
        }
        stream.next_in = const_cast<unsigned char*>(data + skipped);
        stream.avail_in = static_cast<uInt>(length - skipped);
        while (stream.avail_in > 0 && status == Z_OK) {
            stream.next_out = sink.data();
            stream.avail_out = static_cast<uInt>(sink.size());
            status = inflate(&stream, Z_NO_FLUSH);
            // Only the bytes this call produced are added, before the next round overwrites them.
            adler = libdeflate_adler32(adler, sink.data(), sink.size() - stream.avail_out);
            if (status == Z_BUF_ERROR) {
                status = Z_OK;
            }
        }
        if (status == Z_STREAM_END) {
            // The unread input begins the stored checksum, which may run on into later chunks.
            rest.emplace_back(stream.next_in, stream.avail_in);
        } else if (status != Z_OK) {
            break;
        }
    }
    inflateEnd(&stream);
    const std::vector<unsigned char> stored = first_bytes(rest, 4);
    return status == Z_STREAM_END && stored.size() == 4 && read_be32(stored.data()) != adler;
}

PngFacts check_png_chunks(std::span<const unsigned char> content) {
    const unsigned char* data = content.data();
    const std::size_t size = content.size();
    constexpr std::size_t largest_plausible_shortfall = 8u << 20;
    PngFacts facts;
    std::size_t offset = 8;
    int colour_type = -1;
    bool complete = false;
    bool idat_ended = false;
    std::vector<std::pair<const unsigned char*, std::size_t>> idat;
    while (offset + 8 <= size) {
        const std::uint32_t length = read_be32(data + offset);
        const std::string_view type(reinterpret_cast<const char*>(data + offset + 4), 4);
        const std::size_t available = size - offset - 8;
        // The second test subtracts only when length is the larger, so it cannot wrap. Shortfalls
        // up to 8 MiB go on to the completeness test.
        if (length > 0x7FFFFFFFu ||
            (length > available && length - available > largest_plausible_shortfall)) {
            throw std::runtime_error(std::string(DAMAGED_PNG_MESSAGE));
        }
        if (type == "IDAT") {
            if (idat_ended) {
                throw std::runtime_error(std::string(DAMAGED_PNG_MESSAGE));
            }
            idat.emplace_back(data + offset + 8, std::min<std::size_t>(length, available));
        } else if (!idat.empty()) {
            idat_ended = true;  // image data must come in one run of IDAT chunks
        }
        // The four CRC bytes count too: a length of 100 with 103 bytes available stops here. An
        // IDAT chunk cut short has already been added above.
        if (length + std::size_t{4} > available) {
            break;  // the file ends inside this chunk
        }
        // A critical chunk must be whole, as libpng requires; a wrong check of IEND, after
        // the picture, is let pass as libpng lets it.
        if ((type[0] & 0x20) == 0 && type != "IEND" &&
            libdeflate_crc32(0, data + offset + 4, std::size_t{4} + length) !=
                read_be32(data + offset + 8 + length)) {
            throw std::runtime_error(std::string(DAMAGED_PNG_MESSAGE));
        }
        // The colour type follows width, height and bit depth, 4 + 4 + 1 bytes. Until IHDR is read
        // it is -1, so an earlier tRNS sets nothing.
        if (type == "IHDR" && length >= 13) {
            colour_type = data[offset + 8 + 9];
        } else if (type == "tRNS" && (colour_type == 0 || colour_type == 2)) {
            facts.key_colour = true;
        } else if (type == "IEND") {
            complete = true;
            break;
        }
        offset += std::size_t{12} + length;
    }
    if (!complete && !idat_stream_is_complete(idat)) {
        throw std::runtime_error(std::string(DAMAGED_PNG_MESSAGE));
    }
    return facts;
}

}  // namespace quorvel::engine
