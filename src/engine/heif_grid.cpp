/*
 * Finds the primary picture's grid size, and item data beyond the end of the file, by walking a
 * HEIF container's boxes without decoding anything. Both entry points start from the `meta` box.
 * One holds every `iloc` extent against the file's size; the other goes from `pitm` to the item's
 * type in `iinf`, then to its place in `iloc`, then to the descriptor in the file or in `idat`.
 * Boxes, readers and type codes are views into the caller's bytes, which must outlive them, and
 * nothing is kept between calls.
 */
#include "engine/heif_grid.h"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace quorvel::engine {

namespace {

// A reader over one box's payload that fails softly: reading past the end leaves it failed
// and every later value 0.
class Reader {
  public:
    explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    std::size_t position() const { return position_; }
    std::size_t remaining() const { return ok_ ? bytes_.size() - position_ : 0; }

    // A big-endian unsigned number of 0, 1, 2, 4 or 8 bytes.
    std::uint64_t number(std::size_t size) {
        // `position_` never passes the end, so the subtraction cannot wrap, and comparing `size`
        // with what is left avoids an overflowing sum. A size of 0 succeeds, consumes nothing and
        // gives 0, which is how fields that `iloc` leaves out are read.
        if (!ok_ || size > 8 || size > bytes_.size() - position_) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
            // The bytes 01 02 give 1, then 1 * 256 + 2 = 258.
            value = (value << 8) | bytes_[position_ + i];
        }
        position_ += size;
        return value;
    }

    std::string_view four_cc() {
        if (!ok_ || bytes_.size() - position_ < 4) {
            ok_ = false;
            return {};
        }
        const std::string_view code(reinterpret_cast<const char*>(bytes_.data() + position_), 4);
        position_ += 4;
        return code;
    }

  private:
    std::span<const unsigned char> bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

struct Box {
    std::span<const unsigned char> payload;
    std::size_t payload_offset = 0;  // from the start of the span searched
};

// The first box of a type among the boxes that fill `bytes`.
std::optional<Box> find_box(std::span<const unsigned char> bytes, std::string_view type) {
    std::size_t offset = 0;
    // Fewer than 8 bytes cannot hold a size and a type, so a short tail ends the search. `offset`
    // stays within the span because each size is checked before it is added.
    while (bytes.size() - offset >= 8) {
        Reader reader(bytes.subspan(offset));
        std::uint64_t size = reader.number(4);
        const std::string_view found = reader.four_cc();
        // A size of 1 means that the real size follows the type in 8 bytes, which makes the header
        // 16 bytes long; 0 means that the box runs to the end of the span.
        if (size == 1) {
            size = reader.number(8);
        } else if (size == 0) {
            size = bytes.size() - offset;
        }
        const std::size_t header = reader.position();
        // A size below the header would make the payload length wrap, and a long-form size of 0
        // would keep the walk in place for ever. One bad box ends the search, since where the next
        // begins is then unknown.
        if (!reader.ok() || size < header || size > bytes.size() - offset) {
            return std::nullopt;
        }
        if (found == type) {
            return Box{bytes.subspan(offset + header, size - header), offset + header};
        }
        offset += size;
    }
    return std::nullopt;
}

// The item type of an item, from `iinf`'s `infe` entries of version 2 or 3.
std::optional<std::string_view> item_type(const Box& iinf, std::uint32_t item) {
    Reader reader(iinf.payload);
    const std::uint64_t version = reader.number(1);
    reader.number(3);
    // The entry count is skipped: the loop below ends when no further `infe` is found.
    reader.number(version == 0 ? 2 : 4);
    if (!reader.ok()) {
        return std::nullopt;
    }
    std::span<const unsigned char> entries = iinf.payload.subspan(reader.position());
    while (const std::optional<Box> infe = find_box(entries, "infe")) {
        Reader entry(infe->payload);
        const std::uint64_t entry_version = entry.number(1);
        entry.number(3);
        // Older entries are passed over, as they carry no four-character type.
        if (entry_version >= 2) {
            const std::uint64_t id = entry.number(entry_version == 2 ? 2 : 4);
            entry.number(2);
            const std::string_view type = entry.four_cc();
            if (entry.ok() && id == item) {
                return type;
            }
        }
        // Payload offset plus payload size is the end of the box just read, so the next search
        // starts right behind it. An `infe` at the front with an 8-byte header and 13 bytes of
        // payload moves the span on by 21.
        entries = entries.subspan(infe->payload_offset + infe->payload.size());
    }
    return std::nullopt;
}

// Where an item's first bytes are, from `iloc`: in the file (construction method 0) or in
// `idat` (method 1).
struct ItemPlace {
    int method = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // 0: to the end of the file or of `idat`
};

struct Extent {
    std::uint64_t item = 0;
    ItemPlace place;
    bool first = false;  // the item's first extent
};

// Calls `visit` with each extent that `iloc` lists, in order, while the box reads well.
template <typename Visit>
void for_each_extent(const Box& iloc, const Visit& visit) {
    Reader reader(iloc.payload);
    const std::uint64_t version = reader.number(1);
    reader.number(3);
    const std::uint64_t sizes = reader.number(1);
    const std::uint64_t base_sizes = reader.number(1);
    // Each byte packs two field widths: 0x48 means 4-byte offsets and 8-byte lengths.
    const std::size_t offset_size = sizes >> 4;
    const std::size_t length_size = sizes & 15;
    const std::size_t base_offset_size = base_sizes >> 4;
    // Only versions 1 and 2 have an extent index; elsewhere its width stays 0 and the read below
    // takes nothing.
    const std::size_t index_size = version == 1 || version == 2 ? base_sizes & 15 : 0;
    const std::uint64_t count = reader.number(version < 2 ? 2 : 4);
    // The count comes from the file and may be far too large; the failed reader ends the loop once
    // the payload is used up.
    for (std::uint64_t i = 0; i < count && reader.ok(); ++i) {
        Extent extent;
        extent.item = reader.number(version < 2 ? 2 : 4);
        if (version == 1 || version == 2) {
            extent.place.method = static_cast<int>(reader.number(2) & 15);
        }
        reader.number(2);  // data reference index
        const std::uint64_t base = reader.number(base_offset_size);
        const std::uint64_t extents = reader.number(2);
        for (std::uint64_t e = 0; e < extents && reader.ok(); ++e) {
            reader.number(index_size);
            const std::uint64_t offset = reader.number(offset_size);
            extent.place.length = reader.number(length_size);
            extent.place.offset = base + offset;
            extent.first = e == 0;
            // A failed read yields zeros, so an extent cut off part way is dropped instead of
            // being visited with a false place.
            if (reader.ok()) {
                visit(extent);
            }
        }
    }
}

// The walk has no early exit, so `!found` is what keeps the first entry when an item is listed
// twice. An item without extents gives nothing, as if it were not listed.
std::optional<ItemPlace> item_place(const Box& iloc, std::uint32_t item) {
    std::optional<ItemPlace> found;
    for_each_extent(iloc, [&found, item](const Extent& extent) {
        if (!found && extent.first && extent.item == item) {
            found = extent.place;
        }
    });
    return found;
}

// The boxes inside `meta`, after its version and flags.
std::optional<std::span<const unsigned char>> meta_boxes(std::span<const unsigned char> file) {
    const std::optional<Box> meta = find_box(file, "meta");
    if (!meta || meta->payload.size() < 4) {
        return std::nullopt;
    }
    return meta->payload.subspan(4);
}

}  // namespace

// A container whose `meta` or `iloc` cannot be found also gives false, so false does not tell that
// the boxes were readable.
bool heif_items_run_past_end(std::span<const unsigned char> file) {
    const std::optional<std::span<const unsigned char>> boxes = meta_boxes(file);
    const std::optional<Box> iloc = boxes ? find_box(*boxes, "iloc") : std::nullopt;
    if (!iloc) {
        return false;
    }
    bool past_end = false;
    for_each_extent(*iloc, [&past_end, size = file.size()](const Extent& extent) {
        // Construction method 0 places the bytes in the file; a length of 0 runs to its end.
        const ItemPlace& place = extent.place;
        // The offset is tested first so that the subtraction cannot wrap. In a file of 1000 bytes,
        // offset 900 with length 100 fits, and with length 101 it does not.
        past_end = past_end || (place.method == 0 &&
                                (place.offset > size || place.length > size - place.offset));
    });
    return past_end;
}

std::optional<GridCanvas> primary_grid_canvas(std::span<const unsigned char> file) {
    const std::optional<std::span<const unsigned char>> meta = meta_boxes(file);
    if (!meta) {
        return std::nullopt;
    }
    const std::span<const unsigned char> boxes = *meta;
    const std::optional<Box> pitm = find_box(boxes, "pitm");
    const std::optional<Box> iinf = find_box(boxes, "iinf");
    const std::optional<Box> iloc = find_box(boxes, "iloc");
    if (!pitm || !iinf || !iloc) {
        return std::nullopt;
    }
    Reader primary(pitm->payload);
    const std::uint64_t version = primary.number(1);
    primary.number(3);
    const auto item = static_cast<std::uint32_t>(primary.number(version == 0 ? 2 : 4));
    // An item with no readable type compares unequal to "grid" too, so this one test covers both
    // cases.
    if (!primary.ok() || item_type(*iinf, item) != "grid") {
        return std::nullopt;
    }
    const std::optional<ItemPlace> place = item_place(*iloc, item);
    if (!place) {
        return std::nullopt;
    }
    std::span<const unsigned char> source = file;
    // With method 1 the offset counts from the start of the payload of `idat`, not from the start
    // of the file.
    if (place->method == 1) {
        const std::optional<Box> idat = find_box(boxes, "idat");
        if (!idat) {
            return std::nullopt;
        }
        source = idat->payload;
    } else if (place->method != 0) {
        return std::nullopt;
    }
    // Not one byte of the descriptor is there. This is reported as a cut grid, not as nothing,
    // because nothing would mean that there is no grid to judge.
    if (place->offset >= source.size()) {
        return GridCanvas{.cut = true};
    }
    Reader descriptor(source.subspan(place->offset));
    descriptor.number(1);  // version
    const std::uint64_t flags = descriptor.number(1);
    descriptor.number(2);  // rows and columns, less one
    // The lowest flag bit widens both sizes from 2 to 4 bytes, so the descriptor takes 4 + 2 * 2 =
    // 8 bytes or 4 + 2 * 4 = 12.
    const std::size_t field = (flags & 1) != 0 ? 4 : 2;
    GridCanvas canvas;
    canvas.width = static_cast<std::uint32_t>(descriptor.number(field));
    canvas.height = static_cast<std::uint32_t>(descriptor.number(field));
    // The reader stays failed, so one test after the last read covers all of them. A 6-byte
    // descriptor with 2-byte sizes gives its width, a height of 0 and `cut`.
    canvas.cut = !descriptor.ok();
    return canvas;
}

}  // namespace quorvel::engine
