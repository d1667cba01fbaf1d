#include "engine/heif_decode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <glib-object.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include "base/cpu_count.h"
#include "base/text.h"
#include "engine/heif_container.h"
#include "engine/heif_hevc_decoder.h"
#include "engine/load_shrink.h"

namespace quorvel::engine {

namespace {

// The brands that name a picture's coding; the bare container brands (`mif1`, `msf1`) come
// with one of these or with a coding libheif cannot decode.
constexpr std::array<std::string_view, 8> HEVC_BRANDS = {"heic", "heix", "heim", "heis",
                                                         "hevc", "hevx", "hevm", "hevs"};
constexpr std::array<std::string_view, 2> AV1_BRANDS = {"avif", "avis"};
constexpr std::array<std::string_view, 3> CONTAINER_BRANDS = {"mif1", "mif2", "msf1"};

// Which name the user knows the file by, for its messages.
enum class HeifKind { Heic, Avif, Heif };

std::uint32_t read_be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

template <std::size_t N>
bool among(const std::array<std::string_view, N>& brands, std::string_view brand) {
    return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

std::optional<HeifKind> heif_kind(std::span<const unsigned char> head) {
    if (head.size() < 16 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) {
        return std::nullopt;
    }
    const std::uint32_t box_size = read_be32(head.data());
    // 0 runs to the end of the file; 1 announces a 64-bit size, which no `ftyp` needs.
    if (box_size == 1 || (box_size != 0 && box_size < 16)) {
        return std::nullopt;
    }
    const std::size_t end =
        box_size == 0 ? head.size() : std::min<std::size_t>(head.size(), box_size);
    const auto brand_at = [&](std::size_t offset) {
        return std::string_view(reinterpret_cast<const char*>(head.data() + offset), 4);
    };
    // The major brand first, then the compatible ones in their order (after the minor version).
    std::vector<std::string_view> brands = {brand_at(8)};
    for (std::size_t offset = 16; offset + 4 <= end; offset += 4) {
        brands.push_back(brand_at(offset));
    }
    // Named by the first brand that users know a name for: iPhones write `heic`, cameras
    // `heix` in files they call .hif, which are HEIF to their owners.
    const bool picture = std::any_of(brands.begin(), brands.end(), [](std::string_view brand) {
        return among(HEVC_BRANDS, brand) || among(AV1_BRANDS, brand) ||
               among(CONTAINER_BRANDS, brand);
    });
    if (!picture) {
        return std::nullopt;
    }
    for (const std::string_view brand : brands) {
        if (brand == "heic") {
            return HeifKind::Heic;
        }
        if (among(AV1_BRANDS, brand)) {
            return HeifKind::Avif;
        }
    }
    return HeifKind::Heif;
}

std::string_view kind_name(HeifKind kind) {
    switch (kind) {
        case HeifKind::Heic:
            return "HEIC";
        case HeifKind::Avif:
            return "AVIF";
        case HeifKind::Heif:
            break;
    }
    return "HEIF";
}

// libheif's own texts name boxes and file offsets; the user reads what became of the file.
[[noreturn]] void throw_heif_failure(const heif_error& error, HeifKind kind) {
    const std::string name(kind_name(kind));
    switch (error.code) {
        case heif_error_Memory_allocation_error:
            if (error.subcode == heif_suberror_Security_limit_exceeded) {
                throw std::runtime_error("The image is too large to convert.");
            }
            throw std::runtime_error(std::string(NO_MEMORY_MESSAGE));
        case heif_error_Unsupported_filetype:
        case heif_error_Unsupported_feature:
            if (error.subcode == heif_suberror_Unsupported_codec ||
                error.subcode == heif_suberror_Unsupported_image_type) {
                throw std::runtime_error("The " + name +
                                         " file uses a compression that is not supported.");
            }
            throw std::runtime_error("The " + name + " file uses a feature that is not supported.");
        default:
            break;
    }
    throw std::runtime_error("The " + name + " file is damaged or truncated.");
}

void check(const heif_error& error, HeifKind kind) {
    if (error.code != heif_error_Ok) {
        throw_heif_failure(error, kind);
    }
}

[[noreturn]] void throw_damaged(HeifKind kind) {
    throw_heif_failure({heif_error_Invalid_input, heif_suberror_Unspecified, ""}, kind);
}

// A file that the container's own boxes already refuse, before libheif is handed it.
void check_plan(const HeifPlan& plan, HeifKind kind) {
    const std::string name(kind_name(kind));
    switch (plan.problem) {
        case HeifProblem::none:
            return;
        case HeifProblem::damaged:
            throw_damaged(kind);
        case HeifProblem::too_many_tiles:
            throw std::runtime_error("The " + name + " file's picture is made of " +
                                     std::to_string(plan.tiles) + " tiles, more than the " +
                                     std::to_string(MOST_HEIF_TILES) + " that can be read.");
        case HeifProblem::overlay_outside:
            throw std::runtime_error("The " + name +
                                     " file composes its picture of parts that lie outside it, "
                                     "which is not supported.");
        case HeifProblem::animation_only:
            throw std::runtime_error("The " + name +
                                     " file holds only an animation, which is not supported.");
        case HeifProblem::no_photo:
            throw std::runtime_error("The " + name +
                                     " file does not say which of its pictures is the photo.");
    }
}

struct ContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;

Context new_context() {
    static std::once_flag started;
    std::call_once(started, [] {
        heif_init(nullptr);
        register_hevc_decoder();
    });
    return Context(heif_context_alloc());
}

// The container read from memory that stays the caller's; nothing is decoded yet. One decode
// thread means none besides the caller's own.
Context open_context(std::span<const unsigned char> content, int threads, HeifKind kind) {
    Context context = new_context();
    if (!context) {
        throw std::runtime_error(std::string(NO_MEMORY_MESSAGE));
    }
    heif_context_set_max_decoding_threads(context.get(), threads > 1 ? threads : 0);
    check(heif_context_read_from_memory_without_copy(context.get(), content.data(), content.size(),
                                                     nullptr),
          kind);
    return context;
}

Handle primary_handle(heif_context* context, HeifKind kind) {
    heif_image_handle* handle = nullptr;
    check(heif_context_get_primary_image_handle(context, &handle), kind);
    return Handle(handle);
}

// The smallest stored thumbnail among `sound` that shows the same framing at least as large as
// the picture fitted into the box, or none.
Handle thumbnail_for_box(heif_image_handle* primary, int box_width, int box_height,
                         const std::vector<std::uint32_t>& sound) {
    if ((box_width <= 0 && box_height <= 0) || sound.empty()) {
        return nullptr;
    }
    const int width = heif_image_handle_get_width(primary);
    const int height = heif_image_handle_get_height(primary);
    const double factor = box_reduction_factor(width, height, box_width, box_height);
    const double fitted_width = width / factor;
    const double fitted_height = height / factor;
    const double aspect = static_cast<double>(width) / height;

    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(0, count)));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
    Handle chosen;
    for (int i = 0; i < listed; ++i) {
        const heif_item_id id = ids[static_cast<std::size_t>(i)];
        heif_image_handle* candidate = nullptr;
        if (std::find(sound.begin(), sound.end(), id) == sound.end() ||
            heif_image_handle_get_thumbnail(primary, id, &candidate).code != heif_error_Ok) {
            continue;
        }
        Handle thumbnail(candidate);
        const int thumb_width = heif_image_handle_get_width(candidate);
        const int thumb_height = heif_image_handle_get_height(candidate);
        if (thumb_width <= 0 || thumb_height <= 0 || thumb_width + 0.5 < fitted_width ||
            thumb_height + 0.5 < fitted_height ||
            std::fabs(static_cast<double>(thumb_width) / thumb_height - aspect) >
                aspect * (0.01 + 1.0 / thumb_height)) {
            continue;
        }
        if (!chosen || thumb_width < heif_image_handle_get_width(chosen.get())) {
            chosen = std::move(thumbnail);
        }
    }
    return chosen;
}

void release_decoded_picture(gpointer picture) {
    delete static_cast<std::shared_ptr<heif_image>*>(picture);
}

// One plane of the decoded picture as a libvips image that reads it where it is; the picture
// lives until the last image that reads any of its planes is gone.
vips::VImage wrap_plane(const std::shared_ptr<heif_image>& picture, heif_channel channel,
                        HeifKind kind) {
    int stride = 0;
    const std::uint8_t* data = heif_image_get_plane_readonly(picture.get(), channel, &stride);
    const int width = heif_image_get_width(picture.get(), channel);
    const int height = heif_image_get_height(picture.get(), channel);
    const int storage_bits = heif_image_get_bits_per_pixel(picture.get(), channel);
    const int sample_bytes = storage_bits / 8;
    if (data == nullptr || width <= 0 || height <= 0 || (storage_bits != 8 && storage_bits != 16) ||
        stride < width * sample_bytes || stride % sample_bytes != 0) {
        throw_damaged(kind);
    }
    VipsImage* raw = vips_image_new_from_memory(
        data, static_cast<std::size_t>(stride) * static_cast<std::size_t>(height),
        stride / sample_bytes, height, 1,
        sample_bytes == 1 ? VIPS_FORMAT_UCHAR : VIPS_FORMAT_USHORT);
    if (raw == nullptr) {
        throw vips::VError();
    }
    g_object_set_data_full(G_OBJECT(raw), "quorvel-heif-picture",
                           new std::shared_ptr<heif_image>(picture), release_decoded_picture);
    vips::VImage plane(raw);
    if (plane.width() != width) {
        plane = plane.extract_area(0, 0, width, height);
    }
    return plane;
}

// Samples of fewer than 16 bits in 16-bit storage are spread over the whole range, in place,
// so that libvips reads them as any 16-bit picture: the top bits repeat in the bottom ones,
// which maps the largest value to 65535.
void widen_to_16_bits(heif_image* picture, heif_channel channel) {
    const int bits = heif_image_get_bits_per_pixel_range(picture, channel);
    if (heif_image_get_bits_per_pixel(picture, channel) != 16 || bits >= 16 || bits < 8) {
        return;
    }
    int stride = 0;
    std::uint8_t* data = heif_image_get_plane(picture, channel, &stride);
    const int width = heif_image_get_width(picture, channel);
    const int height = heif_image_get_height(picture, channel);
    if (data == nullptr) {
        return;
    }
    const int up = 16 - bits;
    const int down = bits - up;
    for (int y = 0; y < height; ++y) {
        auto* row =
            reinterpret_cast<std::uint16_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const unsigned value = row[x];
            row[x] = static_cast<std::uint16_t>((value << up) | (value >> down));
        }
    }
}

// An ICC profile with the primaries, white point and transfer curve of an nclx description,
// for the colour conversion every other picture takes; none for sRGB or for what the
// description leaves unspecified.
std::vector<unsigned char> profile_for(const heif_color_profile_nclx& nclx) {
    const bool srgb_primaries = nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5 ||
                                nclx.color_primaries == heif_color_primaries_unspecified;
    std::vector<double> curve_parameters;
    int curve_type = 4;  // y = (ax + b)^g for x >= d, cx below
    switch (nclx.transfer_characteristics) {
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
            curve_type = 1;
            curve_parameters = {2.2};
            break;
        case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
            curve_type = 1;
            curve_parameters = {2.8};
            break;
        case heif_transfer_characteristic_linear:
            curve_type = 1;
            curve_parameters = {1.0};
            break;
        case heif_transfer_characteristic_ITU_R_BT_709_5:
        case heif_transfer_characteristic_ITU_R_BT_601_6:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
        case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
            if (srgb_primaries) {
                return {};  // shown as sRGB everywhere
            }
            curve_parameters = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
            break;
        default:
            // sRGB's curve, and in place of the HDR curves too, which have no SDR equivalent.
            if (srgb_primaries) {
                return {};
            }
            curve_parameters = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
            break;
    }
    const cmsCIExyY white{nclx.color_primary_white_x, nclx.color_primary_white_y, 1.0};
    const cmsCIExyYTRIPLE primaries{{nclx.color_primary_red_x, nclx.color_primary_red_y, 1.0},
                                    {nclx.color_primary_green_x, nclx.color_primary_green_y, 1.0},
                                    {nclx.color_primary_blue_x, nclx.color_primary_blue_y, 1.0}};
    if (white.y <= 0 || primaries.Red.y <= 0 || primaries.Green.y <= 0 || primaries.Blue.y <= 0) {
        return {};
    }
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, curve_type, curve_parameters.data());
    if (curve == nullptr) {
        return {};
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    std::vector<unsigned char> bytes;
    cmsUInt32Number size = 0;
    if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
            bytes.clear();
        }
    }
    if (profile != nullptr) {
        cmsCloseProfile(profile);
    }
    return bytes;
}

// The colour profile the picture is to be read with: the file's own, or one made from its
// nclx description.
std::vector<unsigned char> colour_profile_of(const heif_image_handle* handle) {
    std::vector<unsigned char> profile;
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
        profile.resize(heif_image_handle_get_raw_color_profile_size(handle));
        if (profile.empty() ||
            heif_image_handle_get_raw_color_profile(handle, profile.data()).code != heif_error_Ok) {
            profile.clear();
        }
    } else if (type == heif_color_profile_type_nclx) {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok &&
            nclx != nullptr) {
            profile = profile_for(*nclx);
        }
        heif_nclx_color_profile_free(nclx);
    }
    return profile;
}

// The picture decoded at the size the container's boxes give it (HeifPlan): libheif states
// some sizes otherwise than it decodes them (a rotation before the size, a clean aperture's
// rounding).
vips::VImage decode_handle(heif_image_handle* handle, int width, int height, HeifKind kind) {
    heif_image* decoded = nullptr;
    check(heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_444, nullptr), kind);
    const std::shared_ptr<heif_image> picture(decoded, ImageRelease());
    const bool alpha = heif_image_has_channel(decoded, heif_channel_Alpha) != 0;
    std::vector<heif_channel> channels = {heif_channel_R, heif_channel_G, heif_channel_B};
    if (alpha) {
        channels.push_back(heif_channel_Alpha);
    }
    bool wide = false;
    for (const heif_channel channel : channels) {
        if (heif_image_has_channel(decoded, channel) == 0 ||
            heif_image_get_width(decoded, channel) != width ||
            heif_image_get_height(decoded, channel) != height) {
            throw_damaged(kind);
        }
        widen_to_16_bits(decoded, channel);
        wide = wide || heif_image_get_bits_per_pixel(decoded, channel) > 8;
    }

    std::vector<vips::VImage> planes;
    for (const heif_channel channel : channels) {
        vips::VImage plane = wrap_plane(picture, channel, kind);
        if (wide && plane.format() == VIPS_FORMAT_UCHAR) {
            plane = (plane.cast(VIPS_FORMAT_USHORT) * 257).cast(VIPS_FORMAT_USHORT);
        }
        planes.push_back(plane);
    }
    vips::VImage image = vips::VImage::bandjoin(planes).copy(vips::VImage::option()->set(
        "interpretation", wide ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB));
    if (alpha && heif_image_is_premultiplied_alpha(decoded) != 0) {
        image = image.unpremultiply(vips::VImage::option()->set("max_alpha", wide ? 65535 : 255))
                    .cast(image.format());
    }
    // Interleaved once, here, on libvips' threads: every later step reads the picture several
    // times (a resize far more often than once), and reading three planes costs each of them
    // nearly twice as long. The planes go back to libheif's allocator once copied.
    return image.copy_memory();
}

// The threads on which a grid's tiles are decoded when the caller names none: a picture
// decoded alone may use every core.
int default_decoding_threads() {
    return base::usable_cpu_count();
}

// The photo's facts at the size the boxes give it, in 64-bit arithmetic throughout: libheif's
// own sizes of a damaged file can be anything an int holds.
HeifFacts facts_of(heif_image_handle* shown, const HeifPlan& plan, std::int64_t coded_bytes) {
    HeifFacts facts;
    facts.width = static_cast<int>(plan.width);
    facts.height = static_cast<int>(plan.height);
    facts.bands = heif_image_handle_has_alpha_channel(shown) != 0 ? 4 : 3;
    facts.sample_bytes = heif_image_handle_get_luma_bits_per_pixel(shown) > 8 ? 2 : 1;
    // A damaged container may state sides of up to 2^31 pixels, which every caller refuses
    // (check_input_pixels); the estimate for such a picture stops at the largest number.
    const std::int64_t pixels = std::max(plan.width * plan.height, plan.largest_pixels);
    const std::int64_t pixel_bytes = std::int64_t{2} * facts.bands * facts.sample_bytes;
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    facts.decoding_bytes = pixels > (largest - coded_bytes) / pixel_bytes
                               ? largest
                               : coded_bytes + pixels * pixel_bytes;
    return facts;
}

// The plan of a file whose photo is within the limits, or nothing.
std::optional<HeifPlan> plan_within_limits(std::span<const unsigned char> content) {
    std::optional<HeifPlan> plan = plan_heif_decode(content);
    if (!plan || plan->problem != HeifProblem::none || plan->width <= 0 || plan->height <= 0 ||
        plan->width * plan->height > MAX_INPUT_PIXELS || plan->largest_pixels > MAX_INPUT_PIXELS) {
        return std::nullopt;
    }
    return plan;
}

// The handle of the picture the plan shows.
Handle shown_handle(heif_context* context, const HeifPlan& plan, HeifKind kind) {
    if (plan.primary_is_shown) {
        return primary_handle(context, kind);
    }
    heif_image_handle* handle = nullptr;
    check(heif_context_get_image_handle(context, plan.shown_item, &handle), kind);
    return Handle(handle);
}

}  // namespace

bool is_heif_file(std::span<const unsigned char> head) {
    return heif_kind(head.first(std::min(head.size(), HEIF_SNIFF_BYTES))).has_value();
}

DecodedImage decode_heif_image(std::span<const unsigned char> content,
                               const DecodeOptions& options) {
    const HeifKind kind = heif_kind(content.first(std::min(content.size(), HEIF_SNIFF_BYTES)))
                              .value_or(HeifKind::Heif);
    try {
        // The boxes are judged before libheif reads them: it allocates what they name.
        const std::optional<HeifPlan> plan = plan_heif_decode(content);
        if (plan) {
            check_plan(*plan, kind);
            check_input_pixels(plan->width, plan->height);
            if (plan->largest_pixels > MAX_INPUT_PIXELS) {
                throw std::runtime_error("The image is too large to convert.");
            }
        }
        if (heif_items_run_past_end(content)) {
            throw_damaged(kind);
        }
        const int threads =
            options.decoding_threads > 0 ? options.decoding_threads : default_decoding_threads();
        const Context context = open_context(content, threads, kind);
        const Handle primary =
            plan ? shown_handle(context.get(), *plan, kind) : primary_handle(context.get(), kind);
        const int stated_width = heif_image_handle_get_width(primary.get());
        const int stated_height = heif_image_handle_get_height(primary.get());
        const std::int64_t width = plan ? plan->width : stated_width;
        const std::int64_t height = plan ? plan->height : stated_height;
        if (width <= 0 || height <= 0 || stated_width <= 0 || stated_height <= 0) {
            throw_damaged(kind);
        }
        check_input_pixels(width, height);

        Handle thumbnail;
        // Only a thumbnail judged as the photo is: the photo's own checks do not cover it.
        if (options.embedded_thumbnail && plan) {
            thumbnail = thumbnail_for_box(primary.get(), options.box_width, options.box_height,
                                          plan->sound_thumbnails);
        }
        heif_image_handle* shown = thumbnail ? thumbnail.get() : primary.get();
        vips::VImage image = thumbnail ? decode_handle(shown, heif_image_handle_get_width(shown),
                                                       heif_image_handle_get_height(shown), kind)
                                       : decode_handle(shown, static_cast<int>(width),
                                                       static_cast<int>(height), kind);
        std::vector<unsigned char> profile = colour_profile_of(shown);
        if (profile.empty() && thumbnail) {
            profile = colour_profile_of(primary.get());
        }
        if (!profile.empty()) {
            vips_image_set_blob_copy(image.get_image(), VIPS_META_ICC_NAME, profile.data(),
                                     profile.size());
        }
        return DecodedImage{image, static_cast<int>(width), static_cast<int>(height)};
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(std::string(NO_MEMORY_MESSAGE));
    } catch (const vips::VError&) {
        throw std::runtime_error(std::string(NO_MEMORY_MESSAGE));
    } catch (const std::runtime_error&) {
        throw;
    } catch (const std::exception&) {
        // libheif's C++ inside lets its own exceptions through.
        throw_damaged(kind);
    }
}

std::optional<HeifFacts> read_heif_facts(std::span<const unsigned char> content) {
    const std::optional<HeifKind> kind =
        heif_kind(content.first(std::min(content.size(), HEIF_SNIFF_BYTES)));
    if (!kind) {
        return std::nullopt;
    }
    try {
        const std::optional<HeifPlan> plan = plan_within_limits(content);
        if (!plan) {
            return std::nullopt;
        }
        const Context context = open_context(content, 1, *kind);
        const Handle shown = shown_handle(context.get(), *plan, *kind);
        return facts_of(shown.get(), *plan, static_cast<std::int64_t>(content.size()));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<HeifFacts> read_heif_facts(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return std::nullopt;
    }
    try {
        // The boxes lie at the start of every file a camera or phone writes; those of a larger
        // file are judged from its start, where libheif finds them too.
        std::vector<unsigned char> start(
            std::min<std::uintmax_t>(std::filesystem::file_size(path, error),
                                     static_cast<std::uintmax_t>(HEADER_FIRST_FILE_BYTES)));
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(start.data()), static_cast<std::streamsize>(start.size()));
        start.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        std::optional<HeifPlan> plan = plan_within_limits(start);
        const Context context = new_context();
        if (!context ||
            heif_context_read_from_file(context.get(), base::path_to_utf8(path).c_str(), nullptr)
                    .code != heif_error_Ok) {
            return std::nullopt;
        }
        if (!plan && size > start.size() && !plan_heif_decode(start)) {
            // Boxes beyond the start (a descriptor after the coded data): libheif's own sizes
            // until the file is read whole, where it is judged again.
            const Handle primary = primary_handle(context.get(), HeifKind::Heif);
            HeifPlan stated;
            stated.width = std::max(0, heif_image_handle_get_width(primary.get()));
            stated.height = std::max(0, heif_image_handle_get_height(primary.get()));
            stated.largest_pixels = stated.width * stated.height;
            plan = stated;
        }
        if (!plan) {
            return std::nullopt;
        }
        const Handle shown = shown_handle(context.get(), *plan, HeifKind::Heif);
        return facts_of(shown.get(), *plan, static_cast<std::int64_t>(size));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace quorvel::engine
