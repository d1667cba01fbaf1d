/*
 * Builds HEIF files as byte strings, from small pieces outwards: big-endian numbers go into boxes,
 * boxes into properties and item tables, and make_heif joins these into a whole file.
 * encode_picture supplies real coded data by having libheif write a file and cutting the decoder
 * configuration and the mdat payload out of it. single_picture turns that into a layout, which a
 * test can change before make_heif lays it out. The layout is written as given, without a
 * consistency check, so a test can claim sizes or references that do not match the coded data.
 */
#include "support/heif_files.h"

#include <stdexcept>

namespace quorvel::testing {

// Most significant byte first. Bits above the low 16 are dropped without notice, so 0x12345
// becomes the bytes 23 45.
std::string be16(std::uint32_t value) {
    return {static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::string be32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The size field counts itself and the type as well as the payload, so 5 bytes of payload give a
// size of 13. The sum holds when `type` has exactly four characters, which is not checked.
std::string box(const std::string& type, const std::string& payload) {
    return be32(static_cast<std::uint32_t>(8 + payload.size())) + type + payload;
}

// A box whose payload starts with one version byte and 24 bits of flags. The 8 bytes of an ispe
// payload thus make a box of 8 + 4 + 8 = 20 bytes.
std::string full_box(const std::string& type, int version, int flags, const std::string& payload) {
    const std::string head = {static_cast<char>(version), static_cast<char>(flags >> 16),
                              static_cast<char>(flags >> 8), static_cast<char>(flags)};
    return box(type, head + payload);
}

std::string ispe(std::uint32_t width, std::uint32_t height) {
    return full_box("ispe", 0, 0, be32(width) + be32(height));
}

// The mask keeps two bits, so whole turns fall away: 5 is written as 1, and -1 as 3.
std::string irot(int quarter_turns) {
    return box("irot", std::string(1, static_cast<char>(quarter_turns & 3)));
}

std::string clap(std::uint32_t width_n, std::uint32_t width_d, std::uint32_t height_n,
                 std::uint32_t height_d) {
    return box("clap", be32(width_n) + be32(width_d) + be32(height_n) + be32(height_d) + be32(0) +
                           be32(1) + be32(0) + be32(1));
}

std::string auxc(const std::string& type) {
    return full_box("auxC", 0, 0, type + std::string(1, '\0'));
}

// Sizes take 16-bit fields unless either exceeds 0xFFFF; then both take 32 bits and the flag byte
// is 1, since a reader learns the field width from it. Rows and columns are stored less one. A 2 x
// 3 grid of 1000 x 70000 starts 0, 1, 1, 2 and is 12 bytes long; a small one is 8.
std::string grid_descriptor(int rows, int columns, std::uint32_t width, std::uint32_t height) {
    const bool wide = width > 0xFFFF || height > 0xFFFF;
    return std::string{0, static_cast<char>(wide ? 1 : 0), static_cast<char>(rows - 1),
                       static_cast<char>(columns - 1)} +
           (wide ? be32(width) + be32(height) : be16(width) + be16(height));
}

std::string overlay_descriptor(std::uint32_t width, std::uint32_t height,
                               const std::vector<std::pair<int, int>>& offsets) {
    std::string data = {0, 1};     // 32-bit fields
    data += std::string(8, '\0');  // black, transparent fill
    data += be32(width) + be32(height);
    // Offsets may be negative, for a picture that starts left of or above the canvas. The cast
    // keeps the two's complement bits, so -1 is written as FF FF FF FF.
    for (const auto& [x, y] : offsets) {
        data += be32(static_cast<std::uint32_t>(x)) + be32(static_cast<std::uint32_t>(y));
    }
    return data;
}

namespace {

// The write callback for libheif; `buffer` is the pointer handed to heif_context_write. It
// appends, so output that comes in several pieces ends up whole and in order.
heif_error append_to(heif_context*, const void* data, size_t size, void* buffer) {
    static_cast<std::string*>(buffer)->append(static_cast<const char*>(data), size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The payload of the first box of a type found anywhere in the file.
std::string find_box(const std::string& file, const std::string& type) {
    // A plain byte search finds nested boxes without parsing their parents. The type follows a
    // 4-byte size, so a match closer than that to the start cannot be a box.
    const std::size_t at = file.find(type);
    if (at == std::string::npos || at < 4) {
        throw std::runtime_error("no " + type + " box");
    }
    // Without the unsigned casts a byte of 0x80 or more would be sign-extended where char is
    // signed, and would overwrite the higher bytes of the size.
    const auto size = static_cast<std::size_t>((static_cast<unsigned char>(file[at - 4]) << 24) |
                                               (static_cast<unsigned char>(file[at - 3]) << 16) |
                                               (static_cast<unsigned char>(file[at - 2]) << 8) |
                                               static_cast<unsigned char>(file[at - 1]));
    // `at` points to the type, so the payload starts 4 bytes on, and the size loses its 8 header
    // bytes: a box of size 28 with its type at 100 yields 20 bytes from 104.
    return file.substr(at + 4, size - 8);
}

}  // namespace

std::string written_heif(heif_context* context) {
    std::string file;
    heif_writer writer{1, append_to};
    heif_context_write(context, &writer, &file);
    return file;
}

CodedPicture encode_picture(int width, int height, heif_compression_format format) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_context_get_encoder_for_format(context, format, &encoder);
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    // Rows may be padded, so the loop below steps by the stride that libheif reports and not by
    // width * 3.
    std::uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool corner = x < width / 4 && y < height / 4;
            // In a 64 x 48 picture the pixels with x < 16 and y < 12 are 240. The rest run from 40
            // to 167, so the corner stays the brightest part.
            const auto grey = static_cast<std::uint8_t>(corner ? 240 : 40 + (x + y) % 128);
            for (int band = 0; band < 3; ++band) {
                pixels[y * stride + x * 3 + band] = grey;
            }
        }
    }
    heif_image_handle* handle = nullptr;
    heif_context_encode_image(context, image, encoder, nullptr, &handle);
    const std::string file = written_heif(context);
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    const std::string config_type = format == heif_compression_AV1 ? "av1C" : "hvcC";
    // find_box returns a bare payload, so the configuration gets its header back and can serve as
    // a property as it is. The data stays bare because make_heif puts its own mdat box around it.
    return {box(config_type, find_box(file, config_type)), find_box(file, "mdat")};
}

std::string make_heif(const HeifLayout& layout) {
    // Major brand, minor version 0, then the compatible brands from the second entry on. `brands`
    // must not be empty. The default list makes a 24-byte box.
    std::string ftyp = layout.brands.front() + be32(0);
    for (std::size_t i = 1; i < layout.brands.size(); ++i) {
        ftyp += layout.brands[i];
    }
    ftyp = box("ftyp", ftyp);

    std::string idat;
    std::string mdat;
    // Data is joined in item order, and meta_with must walk the items in the same order for its
    // offsets to fit.
    for (const HeifItem& item : layout.items) {
        (item.in_idat ? idat : mdat) += item.data;
    }
    // The meta box's size does not depend on the offsets it holds: built once to learn where
    // the coded data starts, then again with the offsets.
    const auto meta_with = [&](std::size_t mdat_start) {
        std::string infe_boxes;
        std::string locations;
        std::string associations;
        // Two running positions: idat offsets count from the start of the idat payload, mdat
        // offsets from the start of the file.
        std::size_t idat_at = 0;
        std::size_t mdat_at = mdat_start;
        for (const HeifItem& item : layout.items) {
            infe_boxes += full_box("infe", 2, item.hidden ? 1 : 0,
                                   be16(item.id) + be16(0) + item.type + std::string(1, '\0'));
            std::size_t& at = item.in_idat ? idat_at : mdat_at;
            // Item id, construction method (1 reads from idat, 0 from the file), data reference 0
            // for this same file, then the number of extents.
            locations += be16(item.id) + be16(item.in_idat ? 1 : 0) + be16(0) +
                         be16(static_cast<std::uint32_t>(item.extents));
            // The last extent takes the remainder: 10 bytes over 3 extents become 3, 3 and 4.
            // `extents` must be at least 1, as it divides here.
            const std::size_t part = item.data.size() / static_cast<std::size_t>(item.extents);
            for (int e = 0; e < item.extents; ++e) {
                const std::size_t length =
                    e + 1 == item.extents ? item.data.size() - part * static_cast<std::size_t>(e)
                                          : part;
                locations +=
                    be32(static_cast<std::uint32_t>(at)) + be32(static_cast<std::uint32_t>(length));
                at += length;
            }
            associations +=
                be16(item.id) + std::string(1, static_cast<char>(item.properties.size()));
            for (const int property : item.properties) {
                // The top bit marks the property as essential and leaves 7 bits for its position,
                // so positions run to 127; property 2 is written as 0x82.
                associations += std::string(1, static_cast<char>(property | 0x80));
            }
        }
        std::string references;
        for (const HeifReference& reference : layout.references) {
            std::string to;
            for (const std::uint32_t id : reference.to) {
                to += be16(id);
            }
            references +=
                box(reference.type, be16(reference.from) +
                                        be16(static_cast<std::uint32_t>(reference.to.size())) + to);
        }
        std::string properties;
        for (const std::string& property : layout.properties) {
            properties += property;
        }
        const std::string hdlr =
            full_box("hdlr", 0, 0, be32(0) + "pict" + std::string(12, '\0') + std::string(1, '\0'));
        // In iloc, 0x44 announces 4-byte offsets and 4-byte lengths, as the be32 pairs above write
        // them, and 0x00 says that there is no base offset and no extent index. Changing a field's
        // width means changing both places.
        std::string meta =
            hdlr + full_box("pitm", 0, 0, be16(layout.primary)) +
            full_box("iinf", 0, 0,
                     be16(static_cast<std::uint32_t>(layout.items.size())) + infe_boxes) +
            full_box("iloc", 1, 0,
                     std::string{0x44, 0x00} +
                         be16(static_cast<std::uint32_t>(layout.items.size())) + locations);
        if (!layout.references.empty()) {
            meta += full_box("iref", 0, 0, references);
        }
        meta += box("iprp", box("ipco", properties) +
                                full_box("ipma", 0, 0,
                                         be32(static_cast<std::uint32_t>(layout.items.size())) +
                                             associations));
        if (!idat.empty()) {
            meta += box("idat", idat);
        }
        return full_box("meta", 0, 0, meta);
    };
    const std::size_t before = ftyp.size() + layout.earlier_meta.size();
    // The 8 skips the header of the mdat box. With a 24-byte ftyp, no earlier meta and a 300-byte
    // meta, the coded data starts at 332.
    const std::size_t mdat_start = before + meta_with(0).size() + 8;
    return ftyp + layout.earlier_meta + meta_with(mdat_start) + box("mdat", mdat);
}

HeifLayout single_picture(const CodedPicture& picture, std::uint32_t width, std::uint32_t height) {
    HeifLayout layout;
    layout.properties = {picture.config, ispe(width, height)};
    // Characters 4 to 7 of the configuration box are its type, which decides the item type.
    // Properties 1 and 2 are the configuration and the ispe set just above.
    layout.items = {
        HeifItem{1, picture.config.substr(4, 4) == "av1C" ? "av01" : "hvc1", picture.data, {1, 2}}};
    return layout;
}

}  // namespace quorvel::testing
