/*
 * Walks the chunks of a PNG held in memory and throws when their lengths or their order rule out a
 * usable picture. The walk notes the IDAT payloads as pointers into the caller's bytes, without
 * copying them. They are inflated only when the walk stops before IEND, so a file with its end
 * chunk costs no more than a pass over the chunk headers.
 */
#include "engine/png_check.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

namespace quorvel::engine {

namespace {

std::uint32_t read_be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// True when the image data of the IDAT chunks (however many arrived) forms a complete zlib
// stream.
bool idat_stream_is_complete(
    const std::vector<std::pair<const unsigned char*, std::size_t>>& idat) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    // The inflated bytes are overwritten on each pass, because only the final status matters.
    std::vector<unsigned char> sink(1 << 16);
    int status = Z_OK;
    for (const auto& [data, length] : idat) {
        stream.next_in = const_cast<unsigned char*>(data);
        stream.avail_in = static_cast<uInt>(length);
        while (stream.avail_in > 0 && status == Z_OK) {
            stream.next_out = sink.data();
            stream.avail_out = static_cast<uInt>(sink.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_BUF_ERROR) {
                status = Z_OK;
            }
        }
        if (status != Z_OK) {
            break;
        }
    }
    inflateEnd(&stream);
    // Z_OK here means that the input ran out first; zlib reports the stream's end only after its
    // Adler-32 trailer has matched.
    return status == Z_STREAM_END;
}

}  // namespace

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
        // Testing length > available first keeps the unsigned subtraction from wrapping. A smaller
        // shortfall passes as a file cut off in transit and is judged by its image data.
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
        // The 4 is the chunk's CRC: with length 10 and 12 bytes available the walk stops, though
        // the payload was already noted above.
        if (length + std::size_t{4} > available) {
            break;  // the file ends inside this chunk
        }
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
    // With no IDAT at all the stream counts as incomplete, so this throws as well.
    if (!complete && !idat_stream_is_complete(idat)) {
        throw std::runtime_error(std::string(DAMAGED_PNG_MESSAGE));
    }
    return facts;
}

}  // namespace quorvel::engine
