/*
 * Gives libheif a table of callbacks that collect HEVC data, decode it with libde265 and build a
 * libheif image from the result. Data goes from `push_data` through `decode` and `take_picture`
 * into `Planes`, which holds its own copy of the samples, and from there into `to_heif_image`. To
 * find areas that no slice wrote, the planes are filled with a known value before decoding, and
 * blocks that still hold it are compared with a second decoding from another fill. The buffer
 * callbacks serve both the decoder contexts made here and libde265's default table, which
 * registration changes, so registration must come before the first decoder.
 */
#include "engine/heif_hevc_decoder.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <libde265/de265.h>
#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

namespace quorvel::engine {

namespace {

// Above libheif's own libde265 decoder (100).
constexpr int PRIORITY = 200;

// libheif hands the coded data over as NAL units, each after its length in 4 bytes.
struct Decoder {
    // Pushes are simply joined here and parsed only when the image is asked for, so a unit may be
    // split between two pushes.
    std::vector<std::uint8_t> data;
};

// One decoded picture, copied out of libde265's buffers so that it outlives the decoder context
// and two decodings can be held side by side. A monochrome picture uses only the first entry of
// each array.
struct Planes {
    std::array<int, 3> width{};
    std::array<int, 3> height{};
    int bits = 8;
    int planes = 0;
    de265_chroma chroma = de265_chroma_420;
    std::array<std::vector<std::uint8_t>, 3> samples;  // packed rows
    int bytes_per_sample = 1;
    // nclx
    int primaries = 2;
    int transfer = 2;
    int matrix = 2;
    bool full_range = false;
};

heif_error ok() {
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

heif_error damaged() {
    return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "the HEVC data is damaged"};
}

// Handed to `get_filled_buffer` through the allocator's untyped userdata pointer.
struct Fill {
    std::uint8_t value;
};

// libde265's own alignment of rows and planes, and the bytes its vector code may read past a
// plane's end.
constexpr std::size_t ALIGNMENT = 16;
// Added once to the end of each plane, not to each row.
constexpr std::size_t PADDING = 16;

// Picture planes laid out as libde265's own allocator lays them, set to one value before any
// block is decoded.
int get_filled_buffer(de265_decoder_context*, de265_image_spec* spec, de265_image* image,
                      void* userdata) {
    // Without userdata the planes start from zeros.
    const std::uint8_t value = userdata != nullptr ? static_cast<const Fill*>(userdata)->value : 0;
    const bool mono = spec->format == de265_image_format_mono8;
    // 4:2:0 and 4:2:2 halve the chroma width, but only 4:2:0 halves its height: a 4032 x 3024
    // picture in 4:2:0 has chroma planes of 2016 x 1512.
    const int sub_width = spec->format == de265_image_format_YUV444P8 ? 1 : 2;
    const int sub_height = spec->format == de265_image_format_YUV420P8 ? 2 : 1;
    const auto aligned = [spec](int width) {
        // Rounds up to a multiple of the alignment: with 16, a width of 1000 becomes 1015 / 16 *
        // 16 = 1008.
        return (width + spec->alignment - 1) / spec->alignment * spec->alignment;
    };
    for (int plane = 0; plane < 3; ++plane) {
        if (mono && plane > 0) {
            // Null user data is what makes `release_buffer` pass over the planes that a monochrome
            // picture lacks.
            de265_set_image_plane(image, plane, nullptr, 0, nullptr);
            continue;
        }
        const int width = plane == 0 ? spec->width : spec->width / sub_width;
        const int rows = plane == 0 ? spec->height : spec->height / sub_height;
        const int stride = aligned(width);
        // The stride counts samples, so it is multiplied by the bytes of one sample. At 10 bits, a
        // stride of 1008 and 600 rows take 1008 * 600 * 2 + 16 = 1209616 bytes.
        const std::size_t bytes =
            static_cast<std::size_t>(stride) * static_cast<std::size_t>(rows) *
                static_cast<std::size_t>((de265_get_bits_per_pixel(image, plane) + 7) / 8) +
            PADDING;
        // The form that does not throw is used because failure is told to libde265 by returning 0;
        // an exception must not pass through its code.
        void* memory = ::operator new (bytes, std::align_val_t{ALIGNMENT}, std::nothrow);
        if (memory == nullptr) {
            // A failed allocation leaves nothing behind: planes already made are freed and then
            // cleared, so that no later release can free them again.
            for (int earlier = 0; earlier < plane; ++earlier) {
                ::operator delete (de265_get_image_plane_user_data(image, earlier),
                                   std::align_val_t{ALIGNMENT});
                de265_set_image_plane(image, earlier, nullptr, 0, nullptr);
            }
            return 0;
        }
        std::memset(memory, value, bytes);
        // The block is passed twice, as the samples and as the plane's user data; `release_buffer`
        // gets it back from the latter.
        de265_set_image_plane(image, plane, memory, stride, memory);
    }
    return 1;
}

// Frees with the same alignment that `get_filled_buffer` allocated with, as aligned `new`
// requires. The two functions must therefore be installed as a pair.
void release_buffer(de265_decoder_context*, de265_image* image, void*) {
    for (int plane = 0; plane < 3; ++plane) {
        if (void* memory = de265_get_image_plane_user_data(image, plane)) {
            ::operator delete (memory, std::align_val_t{ALIGNMENT});
        }
    }
}

struct ContextFree {
    void operator()(de265_decoder_context* context) const { de265_free_decoder(context); }
};

// Warnings that say nothing about the picture.
bool harmless(de265_error warning) {
    // `decode` starts no worker threads, so remarks about threading say nothing of damage.
    return warning == DE265_WARNING_NO_WPP_CANNOT_USE_MULTITHREADING ||
           warning == DE265_WARNING_NUMBER_OF_THREADS_LIMITED_TO_MAXIMUM;
}

// The planes of a decoded picture, copied out with its colour description. False when its
// planes are unusable.
bool take_picture(const de265_image* picture, Planes& out) {
    // Clears whatever an earlier picture left, since `decode` passes the same object for each
    // picture it gets.
    out = Planes{};
    out.chroma = de265_get_chroma_format(picture);
    out.planes = out.chroma == de265_chroma_mono ? 1 : 3;
    out.bits = de265_get_bits_per_pixel(picture, 0);
    // 8 bits take 1 byte, and 10 bits take (10 + 7) / 8 = 2.
    out.bytes_per_sample = (out.bits + 7) / 8;
    out.primaries = de265_get_image_colour_primaries(picture);
    out.transfer = de265_get_image_transfer_characteristics(picture);
    out.matrix = de265_get_image_matrix_coefficients(picture);
    out.full_range = de265_get_image_full_range_flag(picture) != 0;
    for (int plane = 0; plane < out.planes; ++plane) {
        int stride = 0;
        const std::uint8_t* samples = de265_get_image_plane(picture, plane, &stride);
        const int width = de265_get_image_width(picture, plane);
        const int height = de265_get_image_height(picture, plane);
        // One depth describes all planes in `Planes`, so a picture whose chroma depth differs from
        // its luma depth is refused.
        if (samples == nullptr || width <= 0 || height <= 0 ||
            de265_get_bits_per_pixel(picture, plane) != out.bits) {
            return false;
        }
        const std::size_t row =
            static_cast<std::size_t>(width) * static_cast<std::size_t>(out.bytes_per_sample);
        std::vector<std::uint8_t>& packed = out.samples.at(static_cast<std::size_t>(plane));
        packed.resize(row * static_cast<std::size_t>(height));
        // Rows are copied one at a time because the decoder's stride may exceed the row. Packed
        // rows let the block checks find a sample from width and depth alone.
        for (int y = 0; y < height; ++y) {
            std::memcpy(packed.data() + row * static_cast<std::size_t>(y),
                        samples + static_cast<std::ptrdiff_t>(stride) * y, row);
        }
        out.width.at(static_cast<std::size_t>(plane)) = width;
        out.height.at(static_cast<std::size_t>(plane)) = height;
    }
    return true;
}

// Decodes the one picture of the data on this thread, its planes filled with `fill` first.
// False when the data is damaged.
bool decode(const std::vector<std::uint8_t>& data, std::uint8_t fill, Planes& out) {
    const std::unique_ptr<de265_decoder_context, ContextFree> context(de265_new_decoder());
    // `decode_image` catches this and reports a lack of memory, which keeps it apart from damaged
    // data.
    if (!context) {
        throw std::bad_alloc();
    }
    // Declared after the context, so it is gone by the time the context is freed; that works
    // because `release_buffer` ignores its userdata.
    Fill value{fill};
    de265_image_allocation allocation{get_filled_buffer, release_buffer};
    de265_set_image_allocation_functions(context.get(), &allocation, &value);
    // Each round takes one length and one unit: the bytes 00 00 00 05 announce 5 bytes, so the
    // next length is read 9 bytes further on. Data that ends within a length or a unit counts as
    // damaged.
    for (std::size_t at = 0; at < data.size();) {
        if (data.size() - at < 4) {
            return false;
        }
        const std::uint32_t length = (std::uint32_t{data[at]} << 24) |
                                     (std::uint32_t{data[at + 1]} << 16) |
                                     (std::uint32_t{data[at + 2]} << 8) | data[at + 3];
        at += 4;
        if (length > data.size() - at ||
            de265_push_NAL(context.get(), data.data() + at, static_cast<int>(length), 0, nullptr) !=
                DE265_OK) {
            return false;
        }
        at += length;
    }
    // Tells libde265 that no more data will come, so that it finishes the last picture instead of
    // waiting for the next unit.
    de265_flush_data(context.get());
    int pictures = 0;
    int more = 0;
    do {
        more = 0;
        const de265_error error = de265_decode(context.get(), &more);
        // Having used up its input is not damage; the picture count at the end decides whether
        // enough came out.
        if (error == DE265_ERROR_WAITING_FOR_INPUT_DATA) {
            break;
        }
        if (error != DE265_OK) {
            return false;
        }
        // All finished pictures are taken out and counted, even though one is wanted, so that a
        // second one is noticed.
        while (const de265_image* picture = de265_get_next_picture(context.get())) {
            ++pictures;
            if (!take_picture(picture, out)) {
                return false;
            }
        }
    } while (more != 0);
    // libde265 hands out its warnings one by one and gives `DE265_OK` when none is left. They are
    // read after decoding because concealed damage shows here and not in the error codes above.
    for (de265_error warning = de265_get_warning(context.get()); warning != DE265_OK;
         warning = de265_get_warning(context.get())) {
        if (!harmless(warning)) {
            return false;
        }
    }
    // A still picture is one coded picture; more, or none, is no picture we can show.
    return pictures == 1;
}

// The 16 x 16 luma blocks whose samples, but for their last 4 rows and columns (which the
// deblocking of a decoded neighbour may reach), still all hold the fill: no slice covered
// them, or the picture is flat black there.
std::vector<std::size_t> untouched_blocks(const Planes& planes, std::uint8_t fill) {
    std::vector<std::size_t> blocks;
    const int width = planes.width[0];
    const int height = planes.height[0];
    const std::size_t row =
        static_cast<std::size_t>(width) * static_cast<std::size_t>(planes.bytes_per_sample);
    // Rounded up, so a width of 100 gives 7 columns although only 6 whole blocks fit. `same_block`
    // must use the same formula to turn a number back into a position.
    const int columns = (width + 15) / 16;
    // Only whole blocks are listed, which is why `same_block` can read 12 rows and columns without
    // checking the picture's edges.
    for (int top = 0; top + 16 <= height; top += 16) {
        for (int left = 0; left + 16 <= width; left += 16) {
            bool untouched = true;
            for (int y = top; untouched && y < top + 12; ++y) {
                const std::uint8_t* samples = planes.samples[0].data() +
                                              row * static_cast<std::size_t>(y) +
                                              static_cast<std::size_t>(left) *
                                                  static_cast<std::size_t>(planes.bytes_per_sample);
                // Compares bytes, not samples, so deeper pictures check 24 bytes a row. This works
                // because the fill sets every byte to the same value.
                for (int x = 0; untouched && x < 12 * planes.bytes_per_sample; ++x) {
                    untouched = samples[x] == fill;
                }
            }
            if (untouched) {
                // Blocks are numbered row by row: at width 100, the block at top 32 and left 48 is
                // 2 * 7 + 3 = 17.
                blocks.push_back(static_cast<std::size_t>(top / 16) *
                                     static_cast<std::size_t>(columns) +
                                 static_cast<std::size_t>(left / 16));
            }
        }
    }
    return blocks;
}

// Both pictures must have the same size and depth, as offsets worked out from `a` are used on `b`
// too. Block 17 at width 100 goes back to 17 / 7 = 2, top 32, and 17 % 7 = 3, left 48. The last 4
// rows and columns are left out here as well, since deblocking may have changed them.
bool same_block(const Planes& a, const Planes& b, std::size_t block) {
    const int columns = (a.width[0] + 15) / 16;
    const int top = static_cast<int>(block / static_cast<std::size_t>(columns)) * 16;
    const int left = static_cast<int>(block % static_cast<std::size_t>(columns)) * 16;
    const std::size_t row =
        static_cast<std::size_t>(a.width[0]) * static_cast<std::size_t>(a.bytes_per_sample);
    for (int y = top; y < top + 12; ++y) {
        const std::size_t at =
            row * static_cast<std::size_t>(y) +
            static_cast<std::size_t>(left) * static_cast<std::size_t>(a.bytes_per_sample);
        if (std::memcmp(a.samples[0].data() + at, b.samples[0].data() + at,
                        12 * static_cast<std::size_t>(a.bytes_per_sample)) != 0) {
            return false;
        }
    }
    return true;
}

// On success the caller owns the image in `out`; when a plane cannot be added, the half-built
// image is released and `out` is null again.
heif_error to_heif_image(const Planes& planes, heif_image** out) {
    const bool mono = planes.chroma == de265_chroma_mono;
    // The cast of the chroma format relies on libde265 and libheif numbering monochrome, 4:2:0,
    // 4:2:2 and 4:4:4 alike, from 0 to 3.
    heif_error error = heif_image_create(planes.width[0], planes.height[0],
                                         mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr,
                                         static_cast<heif_chroma>(planes.chroma), out);
    if (error.code != heif_error_Ok) {
        return error;
    }
    const std::array<heif_channel, 3> channels = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
    for (int plane = 0; plane < planes.planes; ++plane) {
        error =
            heif_image_add_plane(*out, channels.at(static_cast<std::size_t>(plane)),
                                 planes.width.at(static_cast<std::size_t>(plane)),
                                 planes.height.at(static_cast<std::size_t>(plane)), planes.bits);
        if (error.code != heif_error_Ok) {
            heif_image_release(*out);
            *out = nullptr;
            return error;
        }
        int stride = 0;
        std::uint8_t* target =
            heif_image_get_plane(*out, channels.at(static_cast<std::size_t>(plane)), &stride);
        const std::size_t row =
            static_cast<std::size_t>(planes.width.at(static_cast<std::size_t>(plane))) *
            static_cast<std::size_t>(planes.bytes_per_sample);
        // libheif chooses its own stride, so the packed rows are again copied one by one.
        for (int y = 0; y < planes.height.at(static_cast<std::size_t>(plane)); ++y) {
            std::memcpy(target + static_cast<std::ptrdiff_t>(stride) * y,
                        planes.samples.at(static_cast<std::size_t>(plane)).data() +
                            row * static_cast<std::size_t>(y),
                        row);
        }
    }
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    // Without memory for the colour description the picture is still returned, only without it.
    if (nclx != nullptr) {
        heif_nclx_color_profile_set_color_primaries(nclx,
                                                    static_cast<std::uint16_t>(planes.primaries));
        heif_nclx_color_profile_set_transfer_characteristics(
            nclx, static_cast<std::uint16_t>(planes.transfer));
        heif_nclx_color_profile_set_matrix_coefficients(nclx,
                                                        static_cast<std::uint16_t>(planes.matrix));
        nclx->full_range_flag = planes.full_range ? 1 : 0;
        heif_image_set_nclx_color_profile(*out, nclx);
        heif_nclx_color_profile_free(nclx);
    }
    return ok();
}

const char* plugin_name() {
    return "libde265 HEVC decoder, damage told apart";
}

void init_plugin() {
    de265_init();
}

void deinit_plugin() {
    de265_free();
}

// libheif picks the decoder that answers with the highest number, and 0 means that the format is
// not handled.
int supports(heif_compression_format format) {
    return format == heif_compression_HEVC ? PRIORITY : 0;
}

// libheif calls these functions through a C interface, which no exception may cross, so a failed
// allocation becomes an error value here and in the other callbacks that allocate.
heif_error new_decoder(void** decoder) {
    try {
        *decoder = new Decoder();
        return ok();
    } catch (const std::bad_alloc&) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "no memory"};
    }
}

void free_decoder(void* decoder) {
    delete static_cast<Decoder*>(decoder);
}

heif_error push_data(void* decoder, const void* data, std::size_t size) {
    try {
        auto& bytes = static_cast<Decoder*>(decoder)->data;
        const auto* begin = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), begin, begin + size);
        return ok();
    } catch (const std::bad_alloc&) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "no memory"};
    }
}

heif_error decode_image(void* decoder, heif_image** out) {
    *out = nullptr;
    try {
        const std::vector<std::uint8_t>& data = static_cast<Decoder*>(decoder)->data;
        Planes planes;
        // This first decoding, from zeros, is the one that is returned; the second serves only for
        // comparison.
        if (!decode(data, 0, planes)) {
            return damaged();
        }
        // Blocks still at the fill are decoded once more from another fill: those that no
        // slice covered change with it.
        const std::vector<std::size_t> untouched = untouched_blocks(planes, 0);
        // The second decoding, which doubles the work, is done only for pictures with suspect
        // blocks.
        if (!untouched.empty()) {
            Planes again;
            if (!decode(data, 0xFF, again)) {
                return damaged();
            }
            for (const std::size_t block : untouched) {
                // A block that is really black decodes to the same samples both times and passes.
                // One that no slice covered holds 0 the first time and 0xFF the second, and fails
                // the whole picture.
                if (!same_block(planes, again, block)) {
                    return damaged();
                }
            }
        }
        return to_heif_image(planes, out);
    } catch (const std::bad_alloc&) {
        return {heif_error_Memory_allocation_error, heif_suberror_Unspecified, "no memory"};
    }
}

// The setting changes nothing, as damage is refused whether or not strictness is asked for.
void set_strict_decoding(void*, int) {}

// The entries are matched by position, so their order must follow libheif's struct. The table
// lives as long as the program, as libheif goes on using it after registration.
const heif_decoder_plugin PLUGIN = {
    3,
    plugin_name,
    init_plugin,
    deinit_plugin,
    supports,
    new_decoder,
    free_decoder,
    push_data,
    decode_image,
    set_strict_decoding,
    "quorvel-libde265",
};

}  // namespace

void register_hevc_decoder() {
    // libde265 allocates the picture it decodes into with its own allocator whenever the
    // picture is filtered (sample adaptive offset, as phones code them) and hands ours only the
    // filtered copy; the parts no slice covered then hold whatever its memory held. Its default
    // allocator is one table it keeps, which every decoder copies when it is made: set before
    // any decoder exists, every picture comes from ours.
    auto* standard =
        const_cast<de265_image_allocation*>(de265_get_default_image_allocation_functions());
    // Both entries are replaced together, because memory from `get_filled_buffer` can be freed
    // only by the matching aligned `delete` in `release_buffer`.
    standard->get_buffer = get_filled_buffer;
    standard->release_buffer = release_buffer;
    // Comes last, so that libheif cannot create a decoder through the plugin before the default
    // table is changed.
    heif_register_decoder_plugin(&PLUGIN);
}

}  // namespace quorvel::engine
