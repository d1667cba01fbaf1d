#pragma once

// HEIF files put together box by box, for tests of how the engine reads what a file claims:
// items, their properties, references and data placed as a test needs, around pictures coded
// by libheif's own encoders.

#include <cstdint>
#include <string>
#include <vector>

#include <libheif/heif.h>

namespace quorvel::testing {

std::string be16(std::uint32_t value);
std::string be32(std::uint32_t value);
std::string box(const std::string& type, const std::string& payload);
std::string full_box(const std::string& type, int version, int flags, const std::string& payload);

// Properties.
std::string ispe(std::uint32_t width, std::uint32_t height);
std::string irot(int quarter_turns);
// A clean aperture of the given size fractions, centred (offsets 0/1).
std::string clap(std::uint32_t width_n, std::uint32_t width_d, std::uint32_t height_n,
                 std::uint32_t height_d);
std::string auxc(const std::string& type);

// Item data of derived pictures.
std::string grid_descriptor(int rows, int columns, std::uint32_t width, std::uint32_t height);
std::string overlay_descriptor(std::uint32_t width, std::uint32_t height,
                               const std::vector<std::pair<int, int>>& offsets);

// A picture coded by libheif's encoder: its decoder configuration box (hvcC or av1C) and its
// coded data; a grey gradient with a bright square at its top left, so that a turn shows.
// The file a libheif context writes.
std::string written_heif(heif_context* context);

struct CodedPicture {
    std::string config;
    std::string data;
};
CodedPicture encode_picture(int width, int height,
                            heif_compression_format format = heif_compression_HEVC);

struct HeifItem {
    std::uint32_t id = 0;
    std::string type;  // "hvc1", "av01", "grid", "iovl"
    std::string data;
    std::vector<int> properties;  // 1-based positions in HeifLayout::properties
    bool hidden = false;
    bool in_idat = false;
    int extents = 1;  // the data split over this many extents
};

struct HeifReference {
    std::string type;  // "dimg", "thmb", "auxl"
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};

struct HeifLayout {
    std::vector<std::string> brands = {"heic", "mif1", "heic"};  // major first
    std::vector<std::string> properties;
    std::vector<HeifItem> items;
    std::vector<HeifReference> references;
    std::uint32_t primary = 1;
    // A whole `meta` box put before the real one, which libheif passes over.
    std::string earlier_meta;
};

// The file: ftyp, the earlier meta, meta, mdat.
std::string make_heif(const HeifLayout& layout);

// One coded picture as item 1 with its size, as a file.
HeifLayout single_picture(const CodedPicture& picture, std::uint32_t width, std::uint32_t height);

}  // namespace quorvel::testing
