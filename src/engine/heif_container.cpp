#include "engine/heif_container.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>
#include <vector>

namespace quorvel::engine {

namespace {

// A reader over one box's payload that fails softly: reading past the end leaves it failed
// and every later value 0.
class Reader {
  public:
    explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    std::size_t position() const { return position_; }
    std::span<const unsigned char> rest() const {
        return ok_ ? bytes_.subspan(position_) : std::span<const unsigned char>();
    }

    // A big-endian unsigned number of 0 to 8 bytes.
    std::uint64_t number(std::size_t size) {
        if (!ok_ || size > 8 || size > bytes_.size() - position_) {
            ok_ = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i) {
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

// Bits of a coded stream, most significant first; reading past the end leaves it failed.
class BitReader {
  public:
    explicit BitReader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }

    std::uint64_t bits(int count) {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i) {
            if (position_ >= bytes_.size() * 8) {
                ok_ = false;
                return 0;
            }
            value = (value << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1U);
            ++position_;
        }
        return value;
    }
    void skip(std::size_t count) { position_ += count; }

    // Exp-Golomb, as HEVC codes its sizes.
    std::uint64_t unsigned_golomb() {
        int zeros = 0;
        while (ok_ && bits(1) == 0) {
            if (++zeros > 32) {
                ok_ = false;
                return 0;
            }
        }
        return (std::uint64_t{1} << zeros) - 1 + bits(zeros);
    }

  private:
    std::span<const unsigned char> bytes_;
    std::size_t position_ = 0;
    bool ok_ = true;
};

struct Box {
    std::string_view type;
    std::span<const unsigned char> payload;
};

// The boxes that fill `bytes`, as libheif reads them: up to the first that is cut or unreadable.
std::vector<Box> boxes_in(std::span<const unsigned char> bytes, bool* cut = nullptr) {
    std::vector<Box> boxes;
    std::size_t offset = 0;
    while (bytes.size() - offset >= 8) {
        Reader reader(bytes.subspan(offset));
        std::uint64_t size = reader.number(4);
        const std::string_view type = reader.four_cc();
        if (size == 1) {
            size = reader.number(8);
        } else if (size == 0) {
            size = bytes.size() - offset;
        }
        if (type == "uuid") {
            reader.number(16);
        }
        const std::size_t header = reader.position();
        if (!reader.ok() || size < header || size > bytes.size() - offset) {
            break;
        }
        boxes.push_back({type, bytes.subspan(offset + header, size - header)});
        offset += size;
    }
    if (cut != nullptr && offset != bytes.size()) {
        *cut = true;
    }
    return boxes;
}

// The first box of a type, as libheif takes a child box.
std::optional<Box> first_box(const std::vector<Box>& boxes, std::string_view type) {
    const auto found = std::find_if(boxes.begin(), boxes.end(),
                                    [type](const Box& box) { return box.type == type; });
    return found == boxes.end() ? std::nullopt : std::optional<Box>(*found);
}

// The children of a full box (version and flags first).
std::vector<Box> full_box_children(std::span<const unsigned char> payload, bool* cut) {
    if (payload.size() < 4) {
        *cut = true;
        return {};
    }
    return boxes_in(payload.subspan(4), cut);
}

struct Item {
    std::string_view type;
    bool hidden = false;
};

struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct Location {
    std::uint64_t method = 0;
    std::uint64_t base = 0;
    std::vector<Extent> extents;
};

struct Reference {
    std::string_view type;
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

// libheif's rational number: 32-bit parts, brought back below 0x10000 by halving both. Its
// sums and products are 32-bit too; one that leaves that range has no value libheif could
// compute, and the file's numbers are damaged.
struct Fraction {
    std::int64_t numerator = 0;
    std::int64_t denominator = 1;
    bool valid = true;

    static constexpr std::int64_t MOST = 0x10000;

    static Fraction of(std::int64_t numerator, std::int64_t denominator) {
        Fraction f;
        f.valid = numerator >= std::numeric_limits<std::int32_t>::min() &&
                  numerator <= std::numeric_limits<std::int32_t>::max() &&
                  denominator >= std::numeric_limits<std::int32_t>::min() &&
                  denominator <= std::numeric_limits<std::int32_t>::max();
        while (denominator > MOST || denominator < -MOST) {
            numerator /= 2;
            denominator /= 2;
        }
        while (denominator > 1 && (numerator > MOST || numerator < -MOST)) {
            numerator /= 2;
            denominator /= 2;
        }
        f.numerator = numerator;
        f.denominator = denominator;
        f.valid = f.valid && denominator != 0;
        return f;
    }
    Fraction plus(const Fraction& b) const {
        Fraction sum = denominator == b.denominator
                           ? of(numerator + b.numerator, denominator)
                           : of(numerator * b.denominator + b.numerator * denominator,
                                denominator * b.denominator);
        sum.valid = sum.valid && valid && b.valid;
        return sum;
    }
    Fraction minus(const Fraction& b) const {
        return plus(Fraction{-b.numerator, b.denominator, b.valid});
    }
    Fraction plus(std::int64_t v) const {
        Fraction sum = of(numerator + v * denominator, denominator);
        sum.valid = sum.valid && valid;
        return sum;
    }
    Fraction halved() const {
        Fraction half = of(numerator, denominator * 2);
        half.valid = half.valid && valid;
        return half;
    }
    std::int64_t round_down() const { return numerator / denominator; }
    std::int64_t round() const { return (numerator + denominator / 2) / denominator; }
};

struct Size {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// A clean aperture cut from a picture of `size`, at libheif's rounding. False when its numbers
// are unusable.
bool crop_by_clap(std::span<const unsigned char> payload, Size& size, Size* reported) {
    Reader reader(payload);
    std::uint64_t values[8];
    for (std::uint64_t& value : values) {
        value = reader.number(4);
    }
    if (!reader.ok()) {
        return false;
    }
    for (const int unsigned_part : {0, 1, 2, 3, 5, 7}) {
        if (values[unsigned_part] > std::uint64_t{std::numeric_limits<std::int32_t>::max()}) {
            return false;
        }
    }
    const auto as_signed = [](std::uint64_t value) {
        return static_cast<std::int64_t>(
            static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
    };
    const Fraction width =
        Fraction::of(static_cast<std::int64_t>(values[0]), static_cast<std::int64_t>(values[1]));
    const Fraction height =
        Fraction::of(static_cast<std::int64_t>(values[2]), static_cast<std::int64_t>(values[3]));
    const Fraction horizontal =
        Fraction::of(as_signed(values[4]), static_cast<std::int64_t>(values[5]));
    const Fraction vertical =
        Fraction::of(as_signed(values[6]), static_cast<std::int64_t>(values[7]));
    if (!width.valid || !height.valid || !horizontal.valid || !vertical.valid) {
        return false;
    }
    if (reported != nullptr) {
        *reported = {width.round(), height.round()};
        return true;
    }
    const Fraction left_edge =
        horizontal.plus(Fraction::of(size.width - 1, 2)).minus(width.plus(-1).halved());
    const Fraction top_edge =
        vertical.plus(Fraction::of(size.height - 1, 2)).minus(height.plus(-1).halved());
    if (!left_edge.valid || !top_edge.valid) {
        return false;
    }
    std::int64_t left = left_edge.round_down();
    const Fraction right_edge = width.plus(-1).plus(left);
    std::int64_t top = top_edge.round();
    const Fraction bottom_edge = height.plus(-1).plus(top);
    if (!right_edge.valid || !bottom_edge.valid) {
        return false;
    }
    std::int64_t right = right_edge.round();
    std::int64_t bottom = bottom_edge.round();
    left = std::max<std::int64_t>(left, 0);
    top = std::max<std::int64_t>(top, 0);
    right = std::min(right, size.width - 1);
    bottom = std::min(bottom, size.height - 1);
    if (left > right || top > bottom) {
        return false;
    }
    size = {right - left + 1, bottom - top + 1};
    return true;
}

bool quarter_turn(std::span<const unsigned char> irot) {
    return !irot.empty() && (irot[0] & 1U) != 0;
}

// HEVC's parameter sets with their emulation-prevention bytes removed.
std::vector<unsigned char> unescaped(std::span<const unsigned char> nal) {
    std::vector<unsigned char> bytes;
    bytes.reserve(nal.size());
    int zeros = 0;
    for (const unsigned char byte : nal) {
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        bytes.push_back(byte);
    }
    return bytes;
}

// The coded picture size of an HEVC sequence parameter set (NAL unit type 33), before the
// conformance window crops it.
std::optional<Size> hevc_coded_size(std::span<const unsigned char> nal) {
    if (nal.size() < 3 || ((nal[0] >> 1) & 0x3F) != 33) {
        return std::nullopt;
    }
    // Parameter sets are short; the sizes come within the first few dozen bytes.
    const std::vector<unsigned char> bytes =
        unescaped(nal.subspan(2, std::min<std::size_t>(nal.size() - 2, 256)));
    BitReader bits(bytes);
    bits.bits(4);  // video parameter set
    const int sub_layers = static_cast<int>(bits.bits(3));
    bits.bits(1);
    bits.skip(96);  // the general profile, tier and level
    std::vector<bool> profile(static_cast<std::size_t>(sub_layers));
    std::vector<bool> level(static_cast<std::size_t>(sub_layers));
    for (int i = 0; i < sub_layers; ++i) {
        profile[static_cast<std::size_t>(i)] = bits.bits(1) != 0;
        level[static_cast<std::size_t>(i)] = bits.bits(1) != 0;
    }
    if (sub_layers > 0) {
        bits.skip(2 * (8 - static_cast<std::size_t>(sub_layers)));
    }
    for (int i = 0; i < sub_layers; ++i) {
        bits.skip(profile[static_cast<std::size_t>(i)] ? 88 : 0);
        bits.skip(level[static_cast<std::size_t>(i)] ? 8 : 0);
    }
    bits.unsigned_golomb();  // sequence parameter set id
    if (bits.unsigned_golomb() == 3) {
        bits.bits(1);  // separate colour planes
    }
    const Size size{static_cast<std::int64_t>(bits.unsigned_golomb()),
                    static_cast<std::int64_t>(bits.unsigned_golomb())};
    if (!bits.ok()) {
        return std::nullopt;
    }
    return size;
}

// The coded sizes of the sequence parameter sets in an `hvcC` box: arrays of parameter sets
// after its 23 bytes of profile and format.
void hevc_configuration_sizes(std::span<const unsigned char> config, std::vector<Size>& sizes) {
    std::size_t at = 23;
    for (unsigned a = 0; a < config[22] && at + 3 <= config.size(); ++a) {
        const std::size_t units = (std::size_t{config[at + 1]} << 8) | config[at + 2];
        at += 3;
        for (std::size_t u = 0; u < units && at + 2 <= config.size(); ++u) {
            const std::size_t length = (std::size_t{config[at]} << 8) | config[at + 1];
            at += 2;
            if (length > config.size() - at) {
                return;
            }
            if (const std::optional<Size> size = hevc_coded_size(config.subspan(at, length))) {
                sizes.push_back(*size);
            }
            at += length;
        }
    }
}

// The coded sizes of the sequence parameter sets among an HEVC item's NAL units, each after
// its length in `length_size` bytes: libde265 takes them from anywhere in the data.
void hevc_data_sizes(std::span<const unsigned char> data, std::size_t length_size,
                     std::vector<Size>& sizes) {
    for (std::size_t at = 0; at + length_size <= data.size();) {
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < length_size; ++i) {
            length = (length << 8) | data[at + i];
        }
        at += length_size;
        if (length > data.size() - at) {
            return;
        }
        if (const std::optional<Size> size = hevc_coded_size(data.subspan(at, length))) {
            sizes.push_back(*size);
        }
        at += length;
    }
}

// AV1's unsigned variable-length numbers.
std::optional<std::uint64_t> leb128(std::span<const unsigned char> bytes, std::size_t& at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        if (at >= bytes.size()) {
            return std::nullopt;
        }
        const unsigned char byte = bytes[at++];
        value |= std::uint64_t{byte & 0x7FU} << (7 * i);
        if ((byte & 0x80U) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

// The timing and operating points of an AV1 sequence header that is not reduced, which stand
// before its frame size.
void skip_operating_points(BitReader& bits) {
    bool decoder_model = false;
    std::size_t delay_length = 0;
    if (bits.bits(1) != 0) {  // timing info
        bits.skip(64);
        if (bits.bits(1) != 0) {  // one interval for every picture, as a uvlc()
            std::size_t zeros = 0;
            while (bits.ok() && bits.bits(1) == 0 && zeros < 32) {
                ++zeros;
            }
            bits.skip(zeros);
        }
        decoder_model = bits.bits(1) != 0;
        if (decoder_model) {
            delay_length = static_cast<std::size_t>(bits.bits(5)) + 1;
            bits.skip(32 + 5 + 5);
        }
    }
    const bool display_delay = bits.bits(1) != 0;
    const int points = static_cast<int>(bits.bits(5)) + 1;
    for (int i = 0; i < points && bits.ok(); ++i) {
        bits.bits(12);
        if (bits.bits(5) > 7) {
            bits.bits(1);
        }
        if (decoder_model && bits.bits(1) != 0) {
            bits.skip(2 * delay_length + 1);
        }
        if (display_delay && bits.bits(1) != 0) {
            bits.bits(4);
        }
    }
}

// The largest frame an AV1 sequence header allows.
std::optional<Size> av1_frame_size(std::span<const unsigned char> payload) {
    BitReader bits(payload);
    bits.bits(3);  // profile
    bits.bits(1);  // still picture
    if (bits.bits(1) != 0) {
        bits.bits(5);  // reduced header: one level
    } else {
        skip_operating_points(bits);
    }
    const int width_bits = static_cast<int>(bits.bits(4)) + 1;
    const int height_bits = static_cast<int>(bits.bits(4)) + 1;
    const Size size{static_cast<std::int64_t>(bits.bits(width_bits)) + 1,
                    static_cast<std::int64_t>(bits.bits(height_bits)) + 1};
    if (!bits.ok()) {
        return std::nullopt;
    }
    return size;
}

// Every sequence header among AV1's open bitstream units.
void av1_frame_sizes(std::span<const unsigned char> obus, std::vector<Size>& sizes) {
    std::size_t at = 0;
    while (at < obus.size()) {
        const unsigned char header = obus[at++];
        const unsigned type = (header >> 3) & 15U;
        if ((header & 4U) != 0) {
            ++at;  // extension
        }
        std::uint64_t size = obus.size() - std::min(at, obus.size());
        if ((header & 2U) != 0) {
            const std::optional<std::uint64_t> stated = leb128(obus, at);
            if (!stated) {
                return;
            }
            size = *stated;
        }
        if (at > obus.size() || size > obus.size() - at) {
            return;
        }
        if (type == 1) {
            if (const std::optional<Size> frame = av1_frame_size(obus.subspan(at, size))) {
                sizes.push_back(*frame);
            }
        }
        at += size;
    }
}

class Container {
  public:
    bool read(std::span<const unsigned char> file);

    std::span<const unsigned char> file;
    std::uint32_t primary = 0;
    bool has_moov = false;
    // A box inside the container's description runs past the box that holds it, or says more
    // than it holds: libheif reads such boxes its own way, and what it makes of them cannot be
    // told.
    bool cut = false;

    const Item* item(std::uint32_t id) const {
        const auto found = items_.find(id);
        return found == items_.end() ? nullptr : &found->second;
    }
    // The properties of an item in the order of its associations; nothing when one is missing.
    std::optional<std::vector<Box>> properties_of(std::uint32_t id) const;
    // The references of a type from an item, from the first box that lists it, as libheif looks
    // them up.
    std::vector<std::uint32_t> references(std::uint32_t from, std::string_view type) const {
        for (const Reference& reference : references_) {
            if (reference.from == from && reference.type == type) {
                return reference.to;
            }
        }
        return {};
    }
    const std::vector<Reference>& all_references() const { return references_; }
    // True when an item's bytes are placed past the end of the file.
    bool items_run_past_end() const;
    // An item's bytes, all its extents joined; nothing when they lie outside the file or idat.
    std::optional<std::vector<unsigned char>> data_of(std::uint32_t id, std::size_t most) const;

  private:
    bool read_items(const Box& iinf);
    bool read_locations(const Box& iloc);
    bool read_references(const Box& iref);
    bool read_properties(const Box& iprp);

    std::span<const unsigned char> idat_;
    std::map<std::uint32_t, Item> items_;
    std::map<std::uint32_t, Location> locations_;
    std::vector<Reference> references_;
    std::vector<Box> properties_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> associations_;
};

bool Container::read(std::span<const unsigned char> bytes) {
    file = bytes;
    std::optional<Box> meta;
    int metas = 0;
    for (const Box& box : boxes_in(bytes)) {
        if (box.type == "meta") {
            meta = box;
            ++metas;
        } else if (box.type == "moov") {
            has_moov = true;
        }
    }
    if (!meta) {
        return false;
    }
    // A file has one description of its items. libheif takes the last of several that it can
    // read, which a damaged one may make any of them.
    if (metas > 1) {
        cut = true;
        return false;
    }
    const std::vector<Box> boxes = full_box_children(meta->payload, &cut);
    const std::optional<Box> pitm = first_box(boxes, "pitm");
    const std::optional<Box> iinf = first_box(boxes, "iinf");
    const std::optional<Box> iloc = first_box(boxes, "iloc");
    const std::optional<Box> iprp = first_box(boxes, "iprp");
    if (!pitm || !iinf || !iloc || !iprp) {
        return false;
    }
    if (const std::optional<Box> idat = first_box(boxes, "idat")) {
        idat_ = idat->payload;
    }
    Reader reader(pitm->payload);
    const std::uint64_t version = reader.number(1);
    reader.number(3);
    primary = static_cast<std::uint32_t>(reader.number(version == 0 ? 2 : 4));
    const std::optional<Box> iref = first_box(boxes, "iref");
    const bool read = reader.ok() && read_items(*iinf) && read_locations(*iloc) &&
                      (!iref || read_references(*iref)) && read_properties(*iprp);
    // A box that says more than it holds (a count of references past its end): libheif reads
    // on into the boxes after it.
    cut = cut || !read;
    return read;
}

bool Container::items_run_past_end() const {
    for (const auto& [id, location] : locations_) {
        if (location.method != 0) {
            continue;  // in `idat` or in another item: checked where they are read
        }
        for (const Extent& extent : location.extents) {
            // A length of 0 runs to the end of the file.
            const std::uint64_t start = location.base + extent.offset;
            if (start < location.base || start > file.size() ||
                extent.length > file.size() - start) {
                return true;
            }
        }
    }
    return false;
}

bool Container::read_items(const Box& iinf) {
    Reader reader(iinf.payload);
    const std::uint64_t version = reader.number(1);
    reader.number(3);
    reader.number(version == 0 ? 2 : 4);
    if (!reader.ok()) {
        return false;
    }
    for (const Box& infe : boxes_in(reader.rest(), &cut)) {
        if (infe.type != "infe") {
            continue;
        }
        Reader entry(infe.payload);
        const std::uint64_t entry_version = entry.number(1);
        const std::uint64_t flags = entry.number(3);
        if (entry_version < 2) {
            continue;  // no item type: never a picture
        }
        const auto id = static_cast<std::uint32_t>(entry.number(entry_version == 2 ? 2 : 4));
        entry.number(2);
        const std::string_view type = entry.four_cc();
        if (!entry.ok()) {
            return false;
        }
        items_.emplace(id, Item{type, (flags & 1U) != 0});  // the first entry of an id counts
    }
    return true;
}

bool Container::read_locations(const Box& iloc) {
    Reader reader(iloc.payload);
    const std::uint64_t version = reader.number(1);
    reader.number(3);
    const std::uint64_t sizes = reader.number(1);
    const std::uint64_t more_sizes = reader.number(1);
    const std::size_t offset_size = sizes >> 4;
    const std::size_t length_size = sizes & 15;
    const std::size_t base_offset_size = more_sizes >> 4;
    const std::size_t index_size = version == 1 || version == 2 ? more_sizes & 15 : 0;
    const std::uint64_t count = reader.number(version < 2 ? 2 : 4);
    if (version > 2 || count > MOST_HEIF_TILES) {
        return false;
    }
    for (std::uint64_t i = 0; i < count && reader.ok(); ++i) {
        const auto id = static_cast<std::uint32_t>(reader.number(version < 2 ? 2 : 4));
        Location location;
        if (version == 1 || version == 2) {
            location.method = reader.number(2) & 15;
        }
        reader.number(2);  // data reference index
        location.base = reader.number(base_offset_size);
        const std::uint64_t extents = reader.number(2);
        if (extents > 32) {
            return false;  // libheif's limit
        }
        for (std::uint64_t e = 0; e < extents && reader.ok(); ++e) {
            reader.number(index_size);
            Extent extent;
            extent.offset = reader.number(offset_size);
            extent.length = reader.number(length_size);
            location.extents.push_back(extent);
        }
        locations_.emplace(id, std::move(location));
    }
    return reader.ok();
}

bool Container::read_references(const Box& iref) {
    Reader reader(iref.payload);
    const std::uint64_t version = reader.number(1);
    reader.number(3);
    if (!reader.ok()) {
        return false;
    }
    const std::size_t id_size = version == 0 ? 2 : 4;
    for (const Box& box : boxes_in(reader.rest(), &cut)) {
        Reader entry(box.payload);
        Reference reference{box.type, static_cast<std::uint32_t>(entry.number(id_size)), {}};
        const std::uint64_t count = entry.number(2);
        for (std::uint64_t i = 0; i < count && entry.ok(); ++i) {
            reference.to.push_back(static_cast<std::uint32_t>(entry.number(id_size)));
        }
        if (!entry.ok()) {
            return false;
        }
        references_.push_back(std::move(reference));
    }
    return true;
}

bool Container::read_properties(const Box& iprp) {
    const std::vector<Box> children = boxes_in(iprp.payload, &cut);
    const std::optional<Box> ipco = first_box(children, "ipco");
    if (!ipco) {
        return false;
    }
    properties_ = boxes_in(ipco->payload, &cut);
    // libheif joins every ipma box's entries.
    for (const Box& ipma : children) {
        if (ipma.type != "ipma") {
            continue;
        }
        Reader reader(ipma.payload);
        const std::uint64_t version = reader.number(1);
        const std::uint64_t flags = reader.number(3);
        const std::uint64_t entries = reader.number(4);
        for (std::uint64_t i = 0; i < entries && reader.ok(); ++i) {
            const auto id = static_cast<std::uint32_t>(reader.number(version < 1 ? 2 : 4));
            const std::uint64_t count = reader.number(1);
            std::vector<std::uint32_t>& list = associations_[id];
            for (std::uint64_t a = 0; a < count && reader.ok(); ++a) {
                const std::uint64_t value = reader.number((flags & 1U) != 0 ? 2 : 1);
                list.push_back(static_cast<std::uint32_t>((flags & 1U) != 0 ? (value & 0x7FFFU)
                                                                            : (value & 0x7FU)));
            }
        }
        if (!reader.ok()) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<Box>> Container::properties_of(std::uint32_t id) const {
    std::vector<Box> properties;
    const auto found = associations_.find(id);
    if (found == associations_.end()) {
        return properties;
    }
    for (const std::uint32_t index : found->second) {
        if (index == 0) {
            continue;
        }
        if (index > properties_.size()) {
            return std::nullopt;
        }
        properties.push_back(properties_[index - 1]);
    }
    return properties;
}

std::optional<std::vector<unsigned char>> Container::data_of(std::uint32_t id,
                                                             std::size_t most) const {
    const auto found = locations_.find(id);
    if (found == locations_.end()) {
        return std::nullopt;
    }
    const Location& location = found->second;
    const std::span<const unsigned char> source = location.method == 0 ? file
                                                  : location.method == 1
                                                      ? idat_
                                                      : std::span<const unsigned char>();
    if (location.method > 1) {
        return std::nullopt;
    }
    std::vector<unsigned char> data;
    for (const Extent& extent : location.extents) {
        const std::uint64_t start = location.base + extent.offset;
        if (start < location.base || start > source.size() ||
            extent.length > source.size() - start) {
            return std::nullopt;
        }
        const std::size_t wanted =
            std::min<std::size_t>(static_cast<std::size_t>(extent.length), most - data.size());
        data.insert(data.end(), source.begin() + static_cast<std::ptrdiff_t>(start),
                    source.begin() + static_cast<std::ptrdiff_t>(start + wanted));
        if (data.size() >= most) {
            break;
        }
    }
    return data;
}

// One item judged, with every item its decoding draws on.
struct Judged {
    HeifProblem problem = HeifProblem::none;
    Size size;  // as decoded
    std::int64_t largest_pixels = 0;
    std::int64_t tiles = 0;
    bool readable = true;  // false: left to libheif
};

// The item types libheif 1.15 takes for pictures.
bool is_picture(std::string_view type) {
    return type == "hvc1" || type == "grid" || type == "iden" || type == "iovl" || type == "av01" ||
           type == "vvc1";
}

constexpr int MOST_DEPTH = 8;
// Derived pictures are described in a few bytes; coded ones are walked for their parameter
// sets, which libde265 and the AV1 decoders take from anywhere in the data.
constexpr std::size_t MOST_DESCRIPTOR_BYTES = 4096;
constexpr std::size_t MOST_CODED_BYTES = std::size_t{512} << 20;

// Sizes come from 32-bit fields; a product of two of them is taken at most 2^31 a side, which
// is refused long before.
std::int64_t area(const Size& size) {
    constexpr std::int64_t MOST_SIDE = std::int64_t{1} << 31;
    return std::min(size.width, MOST_SIDE) * std::min(size.height, MOST_SIDE);
}

std::int64_t rounded_up(std::int64_t value, std::int64_t step) {
    return (value + step - 1) / step * step;
}

class Judge {
  public:
    explicit Judge(const Container& container) : container_(container) {}

    Judged judge(std::uint32_t id, int depth);

    // The size libheif states for an item (its handle's size): the last `ispe`, with the
    // crops and turns that follow it.
    std::optional<Size> stated_size(const std::vector<Box>& properties) const;

  private:
    // The parts of a derived picture are pictures themselves.
    bool parts_are_pictures(std::uint32_t id, std::string_view type) const;
    Judged judge_coded(std::uint32_t id, std::string_view type, const std::optional<Size>& ispe);
    Judged judge_grid(std::uint32_t id, const std::optional<Size>& ispe, int depth);
    Judged judge_overlay(std::uint32_t id, const std::optional<Size>& ispe, int depth);

    const Container& container_;
};

std::optional<Size> ispe_of(const std::vector<Box>& properties) {
    std::optional<Size> size;
    for (const Box& property : properties) {
        if (property.type == "ispe") {
            Reader reader(property.payload);
            reader.number(4);
            const Size stated{static_cast<std::int64_t>(reader.number(4)),
                              static_cast<std::int64_t>(reader.number(4))};
            if (reader.ok()) {
                size = stated;
            }
        }
    }
    return size;
}

std::optional<Size> Judge::stated_size(const std::vector<Box>& properties) const {
    std::optional<Size> size;
    for (const Box& property : properties) {
        if (property.type == "ispe") {
            size = ispe_of({property});
        } else if (size && property.type == "clap") {
            Size reported;
            if (!crop_by_clap(property.payload, *size, &reported)) {
                return std::nullopt;
            }
            size = reported;
        } else if (size && property.type == "irot" && quarter_turn(property.payload)) {
            size = Size{size->height, size->width};
        }
    }
    return size;
}

bool Judge::parts_are_pictures(std::uint32_t id, std::string_view type) const {
    if (type != "grid" && type != "iovl" && type != "iden") {
        return true;
    }
    const std::vector<std::uint32_t> parts = container_.references(id, "dimg");
    return std::all_of(parts.begin(), parts.end(), [this](std::uint32_t part) {
        const Item* picture = container_.item(part);
        return picture != nullptr && is_picture(picture->type);
    });
}

// libheif turns and crops in the order of the properties, whatever their order against the
// size. False when a clean aperture is unusable.
bool transformed(const std::vector<Box>& properties, Size& size) {
    for (const Box& property : properties) {
        if (property.type == "irot" && quarter_turn(property.payload)) {
            size = Size{size.height, size.width};
        } else if (property.type == "clap" && !crop_by_clap(property.payload, size, nullptr)) {
            return false;
        }
    }
    return true;
}

Judged Judge::judge(std::uint32_t id, int depth) {
    Judged judged;
    const Item* item = container_.item(id);
    const std::optional<std::vector<Box>> properties = container_.properties_of(id);
    if (depth > 0 && (item == nullptr || !is_picture(item->type))) {
        // A part of a derived picture that is no picture: libheif 1.15 stops the whole
        // program on an assertion when it composes an overlay of one.
        judged.problem = HeifProblem::damaged;
        return judged;
    }
    if (item != nullptr && !parts_are_pictures(id, item->type)) {
        judged.problem = HeifProblem::damaged;  // as above, before anything else
        return judged;
    }
    if (depth > MOST_DEPTH) {
        // Pictures made of pictures this deep are pictures made of themselves, on which
        // libheif 1.15 recurses until the stack runs out.
        judged.problem = HeifProblem::damaged;
        return judged;
    }
    if (item == nullptr || !properties) {
        judged.readable = false;
        return judged;
    }
    const std::optional<Size> ispe = ispe_of(*properties);
    if (item->type == "grid") {
        judged = judge_grid(id, ispe, depth);
    } else if (item->type == "iovl") {
        judged = judge_overlay(id, ispe, depth);
    } else if (item->type == "iden") {
        const std::vector<std::uint32_t> source = container_.references(id, "dimg");
        if (source.empty()) {
            judged.readable = false;
            return judged;
        }
        judged = judge(source.front(), depth + 1);
    } else if (item->type == "hvc1" || item->type == "av01") {
        judged = judge_coded(id, item->type, ispe);
    } else {
        judged.readable = false;  // libheif 1.15 decodes no other kind
        return judged;
    }
    if (!judged.readable || judged.problem != HeifProblem::none) {
        return judged;
    }
    if (!transformed(*properties, judged.size)) {
        judged.problem = HeifProblem::damaged;
        return judged;
    }
    judged.largest_pixels = std::max(judged.largest_pixels, area(judged.size));
    return judged;
}

Judged Judge::judge_coded(std::uint32_t id, std::string_view type,
                          const std::optional<Size>& ispe) {
    Judged judged;
    const std::optional<std::vector<Box>> properties = container_.properties_of(id);
    std::vector<Size> coded;
    std::size_t length_size = 4;
    for (const Box& property : *properties) {
        if (property.type == "hvcC" && type == "hvc1" && property.payload.size() >= 23) {
            length_size = (property.payload[21] & 3U) + 1;
            hevc_configuration_sizes(property.payload, coded);
        } else if (property.type == "av1C" && type == "av01" && property.payload.size() > 4) {
            av1_frame_sizes(property.payload.subspan(4), coded);
        }
    }
    if (const std::optional<std::vector<unsigned char>> data =
            container_.data_of(id, MOST_CODED_BYTES)) {
        if (type == "hvc1") {
            hevc_data_sizes(*data, length_size, coded);
        } else {
            av1_frame_sizes(*data, coded);
        }
    }
    if (!ispe && coded.empty()) {
        judged.readable = false;
        return judged;
    }
    judged.size = ispe ? *ispe : coded.front();
    for (const Size& size : coded) {
        // A coded picture is its stated size rounded up to whole coding blocks at most.
        if (size.width > rounded_up(judged.size.width, 64) ||
            size.height > rounded_up(judged.size.height, 64)) {
            judged.problem = HeifProblem::damaged;
        }
        judged.largest_pixels = std::max(judged.largest_pixels, area(size));
    }
    return judged;
}

Judged Judge::judge_grid(std::uint32_t id, const std::optional<Size>& ispe, int depth) {
    Judged judged;
    const std::optional<std::vector<unsigned char>> descriptor =
        container_.data_of(id, MOST_DESCRIPTOR_BYTES);
    if (!descriptor) {
        judged.readable = false;
        return judged;
    }
    Reader reader(*descriptor);
    reader.number(1);  // version
    const std::uint64_t flags = reader.number(1);
    const std::int64_t rows = static_cast<std::int64_t>(reader.number(1)) + 1;
    const std::int64_t columns = static_cast<std::int64_t>(reader.number(1)) + 1;
    const std::size_t field = (flags & 1U) != 0 ? 4 : 2;
    const Size canvas{static_cast<std::int64_t>(reader.number(field)),
                      static_cast<std::int64_t>(reader.number(field))};
    judged.size = canvas;
    judged.tiles = rows * columns;
    judged.largest_pixels = area(canvas);
    // A descriptor cut short leaves libheif reading on into whatever follows it.
    if (!reader.ok() || !ispe || area(canvas) > area(*ispe)) {
        judged.problem = HeifProblem::damaged;
        return judged;
    }
    if (judged.tiles > MOST_HEIF_TILES) {
        judged.problem = HeifProblem::too_many_tiles;
        return judged;
    }
    const std::vector<std::uint32_t> tiles = container_.references(id, "dimg");
    if (static_cast<std::int64_t>(tiles.size()) != judged.tiles) {
        judged.readable = false;  // libheif refuses it by itself
        return judged;
    }
    // Tiles are placed side by side at the sizes libheif states for them; whatever of the
    // canvas they leave is no part of any picture.
    std::int64_t covered_height = 0;
    std::int64_t covered_width = canvas.width;
    std::map<std::uint32_t, Judged> seen;
    for (std::int64_t row = 0; row < rows; ++row) {
        std::int64_t x = 0;
        std::int64_t row_height = 0;
        for (std::int64_t column = 0; column < columns; ++column) {
            const std::uint32_t tile = tiles[static_cast<std::size_t>(row * columns + column)];
            const std::optional<std::vector<Box>> properties = container_.properties_of(tile);
            const std::optional<Size> stated = properties ? stated_size(*properties) : std::nullopt;
            if (!stated) {
                judged.readable = false;
                return judged;
            }
            auto found = seen.find(tile);
            if (found == seen.end()) {
                found = seen.emplace(tile, judge(tile, depth + 1)).first;
            }
            const Judged& part = found->second;
            if (!part.readable || part.problem != HeifProblem::none) {
                Judged failed = part;
                failed.tiles = judged.tiles;
                return failed;
            }
            judged.largest_pixels = std::max(judged.largest_pixels, part.largest_pixels);
            x += stated->width;
            row_height = stated->height;
        }
        covered_width = std::min(covered_width, x);
        covered_height += row_height;
    }
    if (covered_width < canvas.width || covered_height < canvas.height) {
        judged.problem = HeifProblem::damaged;
    }
    return judged;
}

Judged Judge::judge_overlay(std::uint32_t id, const std::optional<Size>& ispe, int depth) {
    Judged judged;
    const std::optional<std::vector<unsigned char>> descriptor =
        container_.data_of(id, MOST_DESCRIPTOR_BYTES);
    const std::vector<std::uint32_t> parts = container_.references(id, "dimg");
    if (!descriptor) {
        judged.readable = false;
        return judged;
    }
    Reader reader(*descriptor);
    const std::uint64_t version = reader.number(1);
    const std::uint64_t flags = reader.number(1);
    reader.number(8);  // the canvas's fill colour
    const std::size_t field = (flags & 1U) != 0 ? 4 : 2;
    const Size canvas{static_cast<std::int64_t>(reader.number(field)),
                      static_cast<std::int64_t>(reader.number(field))};
    judged.size = canvas;
    judged.largest_pixels = area(canvas);
    if (version != 0 || !reader.ok()) {
        judged.readable = false;  // libheif refuses it
        return judged;
    }
    if (!ispe || area(canvas) > area(*ispe)) {
        judged.problem = HeifProblem::damaged;
        return judged;
    }
    const auto offset = [&reader, field]() {
        const std::uint64_t value = reader.number(field);
        return field == 4 ? static_cast<std::int64_t>(static_cast<std::int32_t>(value))
                          : static_cast<std::int64_t>(static_cast<std::int16_t>(value));
    };
    for (const std::uint32_t part : parts) {
        const std::int64_t x = offset();
        const std::int64_t y = offset();
        if (!reader.ok()) {
            judged.readable = false;
            return judged;
        }
        const Judged placed = judge(part, depth + 1);
        if (!placed.readable || placed.problem != HeifProblem::none) {
            return placed;
        }
        judged.largest_pixels = std::max(judged.largest_pixels, placed.largest_pixels);
        if (x < 0 || y < 0 || x + placed.size.width > canvas.width ||
            y + placed.size.height > canvas.height) {
            judged.problem = HeifProblem::overlay_outside;
            return judged;
        }
    }
    return judged;
}

bool shown_elsewhere(const Container& container, std::uint32_t id) {
    for (const Reference& reference : container.all_references()) {
        if (reference.from == id && (reference.type == "thmb" || reference.type == "auxl")) {
            return true;
        }
    }
    return false;
}

// The thumbnails of the shown picture that are judged sound and no larger to decode than it.
std::vector<std::uint32_t> sound_thumbnails(const Container& container, Judge& judge,
                                            const HeifPlan& plan) {
    std::vector<std::uint32_t> sound;
    for (const Reference& reference : container.all_references()) {
        if (reference.type != "thmb" || std::find(reference.to.begin(), reference.to.end(),
                                                  plan.shown_item) == reference.to.end()) {
            continue;
        }
        const Judged thumbnail = judge.judge(reference.from, 1);
        if (thumbnail.readable && thumbnail.problem == HeifProblem::none &&
            thumbnail.largest_pixels <= plan.largest_pixels) {
            sound.push_back(reference.from);
        }
    }
    return sound;
}

}  // namespace

bool heif_items_run_past_end(std::span<const unsigned char> file) {
    Container container;
    return container.read(file) && container.items_run_past_end();
}

std::optional<HeifPlan> plan_heif_decode(std::span<const unsigned char> file) {
    Container container;
    HeifPlan plan;
    const bool read = container.read(file);
    if (container.cut) {
        plan.problem = HeifProblem::damaged;
        return plan;
    }
    if (!read) {
        if (container.has_moov) {
            plan.problem = HeifProblem::animation_only;
            return plan;
        }
        return std::nullopt;
    }
    const Item* primary = container.item(container.primary);
    if (primary == nullptr || primary->hidden || !is_picture(primary->type)) {
        return std::nullopt;
    }
    plan.shown_item = container.primary;
    // A thumbnail or an auxiliary picture named as the primary one stands for the picture it
    // belongs to, when that is shown itself.
    for (const std::string_view type : {"thmb", "auxl"}) {
        const std::vector<std::uint32_t> owner = container.references(container.primary, type);
        if (owner.empty()) {
            continue;
        }
        const Item* picture = container.item(owner.front());
        if (owner.size() != 1 || picture == nullptr || picture->hidden ||
            !is_picture(picture->type) || shown_elsewhere(container, owner.front())) {
            plan.problem = HeifProblem::no_photo;
            return plan;
        }
        plan.shown_item = owner.front();
        plan.primary_is_shown = false;
        break;
    }
    Judge judge(container);
    const Judged judged = judge.judge(plan.shown_item, 0);
    if (!judged.readable) {
        return std::nullopt;
    }
    plan.problem = judged.problem;
    constexpr std::int64_t MOST_SIDE = std::numeric_limits<std::int32_t>::max();
    plan.width = std::min(judged.size.width, MOST_SIDE);
    plan.height = std::min(judged.size.height, MOST_SIDE);
    plan.largest_pixels = judged.largest_pixels;
    plan.tiles = judged.tiles;
    // The alpha picture is decoded beside it.
    for (const Reference& reference : container.all_references()) {
        if (plan.problem != HeifProblem::none || reference.type != "auxl" ||
            reference.to.size() != 1 || reference.to.front() != plan.shown_item) {
            continue;
        }
        const Judged alpha = judge.judge(reference.from, 1);
        if (alpha.readable) {
            plan.largest_pixels = std::max(plan.largest_pixels, alpha.largest_pixels);
            if (alpha.problem != HeifProblem::none) {
                plan.problem = alpha.problem;
            }
        }
    }
    if (plan.problem == HeifProblem::none) {
        plan.sound_thumbnails = sound_thumbnails(container, judge, plan);
    }
    return plan;
}

}  // namespace quorvel::engine
