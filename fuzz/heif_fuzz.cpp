// libFuzzer target for the HEIF reader: any bytes that name a HEIF brand either decode into a
// whole picture that the encoders accept or fail with an exception whose message is one line,
// within bounded time and memory, with one decoding thread or two, from the primary picture or
// from its thumbnail.
//
// libheif and its codecs are not instrumented, so coverage does not steer the search inside
// them; the mutator below therefore damages the container the way files get damaged, box by
// box (sizes, counts, offsets, cut ends, boxes lost or doubled), besides libFuzzer's own
// byte-level changes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "engine/decode.h"
#include "engine/encoders.h"
#include "engine/heif_decode.h"
#include "engine/image.h"

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace {

struct Box {
    std::size_t offset;  // of its size field
    std::size_t size;    // header included
};

std::uint32_t read_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void write_be32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

// The boxes of a file and of the boxes that hold others (full boxes skip their version and
// flags; `iinf` and `iref` entries and `ipco` properties are boxes too).
void find_boxes(const std::uint8_t* data, std::size_t begin, std::size_t end,
                std::vector<Box>& boxes, int depth) {
    std::size_t offset = begin;
    while (offset + 8 <= end && boxes.size() < 512) {
        const std::size_t size = read_be32(data + offset);
        if (size < 8 || size > end - offset) {
            return;
        }
        boxes.push_back({offset, size});
        const std::string_view type(reinterpret_cast<const char*>(data + offset + 4), 4);
        std::size_t inner = 0;
        if (type == "meta" || type == "iref") {
            inner = 12;
        } else if (type == "iinf") {
            inner = 14;
        } else if (type == "iprp" || type == "ipco" || type == "dinf" || type == "moov" ||
                   type == "trak" || type == "mdia" || type == "minf" || type == "stbl") {
            inner = 8;
        }
        if (inner != 0 && depth < 6 && inner <= size) {
            find_boxes(data, offset + inner, offset + size, boxes, depth + 1);
        }
        offset += size;
    }
}

constexpr std::uint32_t INTERESTING[] = {0,          1,          2,          0x7F,    0x80,
                                         0xFF,       0x100,      0xFFFF,     0x10000, 0x7FFFFFFF,
                                         0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 16384,   65535};

std::size_t mutate_container(std::uint8_t* data, std::size_t size, std::size_t max_size,
                             unsigned seed) {
    std::vector<Box> boxes;
    find_boxes(data, 0, size, boxes, 0);
    if (boxes.empty()) {
        return 0;
    }
    std::minstd_rand random(seed);
    const Box box = boxes[random() % boxes.size()];
    switch (random() % 6) {
        case 0: {  // a 32-bit field of the box, its size included, set to a telling value
            const std::size_t words = box.size / 4;
            const std::size_t at = box.offset + 4 * (random() % std::max<std::size_t>(1, words));
            if (at + 4 <= size) {
                write_be32(data + at, INTERESTING[random() % std::size(INTERESTING)]);
            }
            return size;
        }
        case 1: {  // a 16-bit field of the box nudged (counts, indices, item ids)
            const std::size_t at =
                box.offset + 8 + 2 * (random() % std::max<std::size_t>(1, (box.size - 8) / 2));
            if (at + 2 <= size) {
                const unsigned value = (data[at] << 8 | data[at + 1]) + (random() % 5) - 2;
                data[at] = static_cast<std::uint8_t>(value >> 8);
                data[at + 1] = static_cast<std::uint8_t>(value);
            }
            return size;
        }
        case 2:  // the file cut inside the box
            return box.offset + random() % box.size;
        case 3: {  // the box lost
            std::memmove(data + box.offset, data + box.offset + box.size,
                         size - box.offset - box.size);
            return size - box.size;
        }
        case 4: {  // the box doubled where it stands
            if (size + box.size > max_size) {
                return 0;
            }
            std::memmove(data + box.offset + box.size, data + box.offset, size - box.offset);
            return size + box.size;
        }
        default: {  // bytes after the box's header changed by libFuzzer
            const std::size_t start = box.offset + 8;
            if (start >= size) {
                return 0;
            }
            const std::size_t length = std::min(box.size - 8, size - start);
            const std::size_t changed = LLVMFuzzerMutate(data + start, length, length);
            return changed == length ? size : 0;
        }
    }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned seed) {
    if (seed % 2 == 0) {
        if (const std::size_t changed = mutate_container(data, size, max_size, seed / 2)) {
            return changed;
        }
    }
    return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = [] {
        quorvel::engine::initialise_engine("heif_fuzz");
        if (std::getenv("VIPS_CONCURRENCY") == nullptr) {
            vips_concurrency_set(1);
        }
        return true;
    }();
    (void)started;
    const std::span<const unsigned char> content(data, size);
    if (!quorvel::engine::is_heif_file(content)) {
        return 0;  // the other formats have decode_fuzz
    }
    const std::optional<quorvel::engine::HeifFacts> facts =
        quorvel::engine::read_heif_facts(content);
    if (facts && std::int64_t{facts->width} * facts->height > 4'000'000) {
        return 0;  // large but valid pictures only cost time here
    }
    try {
        quorvel::engine::DecodeOptions options{64, 64};
        options.decoding_threads = 1 + static_cast<int>(size % 2);
        options.embedded_thumbnail = (size / 2) % 2 == 1;
        const quorvel::engine::DecodedImage decoded =
            quorvel::engine::decode_upright_image(content, options);
        // As in a conversion, whose one boundary turns libvips' failures into messages.
        quorvel::engine::with_vips_failure_message([&] {
            const vips::VImage small = quorvel::engine::resize_exact(
                quorvel::engine::to_web_colour(decoded.image), 16, 16);
            return quorvel::engine::encode_image_bytes(small, quorvel::settings::OutputFormat::Png,
                                                       90);
        });
    } catch (const std::exception& error) {
        if (std::string_view(error.what()).find('\n') != std::string_view::npos) {
            std::abort();  // every failure must read as one line
        }
    }
    return 0;
}
