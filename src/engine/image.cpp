#include "engine/image.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/cpu_count.h"
#include "engine/decode.h"
#include "engine/orientation.h"
#include "engine/picture_memory.h"

namespace quorvel::engine {

namespace {
std::atomic<int> default_threads_per_image{0};
}  // namespace

void initialise_engine(const char* program_name) {
    static std::once_flag once;
    std::call_once(once, [program_name] {
        if (VIPS_INIT(program_name) != 0) {
            throw std::runtime_error("The image library could not be started.");
        }
        // Files are read into memory by us; an operation cache would only hand back pictures
        // of files that have changed since.
        vips_cache_set_max(0);
        // Only the JPEG, PNG and WebP loaders are ever asked for; this also keeps the
        // loaders for untrusted formats (PDF, SVG, ImageMagick) out of reach.
        vips_block_untrusted_set(TRUE);
        // One picture is decoded and encoded on one thread; only the resize runs on the
        // libvips workers, and beyond four of them it gains nothing while each worker keeps
        // its own buffers and malloc arena.
        if (std::getenv("VIPS_CONCURRENCY") == nullptr) {
            vips_concurrency_set(std::min(4, base::usable_cpu_count()));
        }
        default_threads_per_image = vips_concurrency_get();
#if defined(__GLIBC__)
        // glibc raises its mmap threshold whenever a large block is freed, so after a few
        // pictures their pixel buffers stay in the heap, scattered over the workers' arenas,
        // and a batch ends up holding several pictures' worth of freed memory. Whole
        // pictures (8 MB and more) go straight back to the system instead.
        mallopt(M_MMAP_THRESHOLD, 8 << 20);
        // Setting the threshold leaves glibc's trimming at 128 KB: every freed block of a
        // megabyte or two (the file read, the encoder's buffers) went back to the system and
        // was faulted in again for the next picture. Each heap keeps this much at its top.
        mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
        // Damaged inputs are reported once, as the image's failure; the decoder's running
        // commentary on them is noise on a terminal, but the decode of the image that raised
        // it takes note.
        g_log_set_handler(
            "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { note_decoder_warning(); },
            nullptr);
    });
}

void set_thread_limit(vips::VImage& image, int threads) {
    image.set(VIPS_META_CONCURRENCY,
              std::clamp(threads, 1, std::max(1, default_threads_per_image.load())));
}

vips::VImage solid_image(int width, int height, const std::vector<double>& colour) {
    return vips::VImage::black(width, height, vips::VImage::option()->set("bands", 1))
        .new_from_image(colour)
        .copy(vips::VImage::option()->set("interpretation", colour.size() >= 3
                                                                ? VIPS_INTERPRETATION_sRGB
                                                                : VIPS_INTERPRETATION_B_W));
}

namespace {

// libvips compiles a reduction's vector code (orc) when the reduction is made and frees it when
// the reduction's last picture goes; orc 0.4.33 (Debian 12) frees its code memory without a
// lock, so two reductions let go at once on two threads corrupt orc's list of code memory and
// end the program. Every reduction is made and let go under one lock, and its picture computed
// in between (`use`, which gives a picture in memory), so that nothing else holds it.
std::mutex vector_code;

// Lets the picture go under the lock, however its use ends.
class LetGoUnderLock {
  public:
    explicit LetGoUnderLock(vips::VImage& picture) : picture_(picture) {}
    LetGoUnderLock(const LetGoUnderLock&) = delete;
    LetGoUnderLock& operator=(const LetGoUnderLock&) = delete;
    ~LetGoUnderLock() {
        const std::lock_guard lock(vector_code);
        picture_ = vips::VImage();
    }

  private:
    vips::VImage& picture_;
};

template <typename Make, typename Use>
vips::VImage with_vector_code(const Make& make, const Use& use) {
    vips::VImage made;
    {
        const std::lock_guard lock(vector_code);
        made = make();
    }
    const LetGoUnderLock let_go(made);
    return use(made);
}

// libvips' resize when it only shrinks is a Lanczos-3 reduction of the height and then of the
// width, each after a whole-number box shrink from four times on (a gap of 2). This is the
// first of them, handed to `use`.
template <typename Use>
vips::VImage reduce_rows(const vips::VImage& picture, int height, const Use& use) {
    if (height == picture.height()) {
        return use(picture);
    }
    return with_vector_code(
        [&] {
            return picture.reducev(
                static_cast<double>(picture.height()) / height,
                vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)->set("gap", 2.0));
        },
        use);
}

// libvips 8.14 reduces 8-bit rows with vector code and 8-bit columns with plain C, five times
// slower (about 60 of a phone photo's 200 ms), so a picture's width is reduced as the height
// of the picture turned on its diagonal: the same kernel and the same geometry, within 3
// levels of the plain C reduction (mean 0.2).
bool reduces_as_rows(const vips::VImage& image, int width, int height) {
    return image.format() == VIPS_FORMAT_UCHAR && !image.has_alpha() && width <= image.width() &&
           height <= image.height();
}

}  // namespace

vips::VImage resize_exact(vips::VImage image, int width, int height) {
    if (width == image.width() && height == image.height()) {
        return image;
    }
    const double hscale = static_cast<double>(width) / image.width();
    const double vscale = static_cast<double>(height) / image.height();
    auto options = [&] {
        return vips::VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3);
    };
    const auto in_memory = [](const vips::VImage& picture) { return copy_to_memory(picture); };
    vips::VImage out;
    if (reduces_as_rows(image, width, height)) {
        if (width == image.width()) {
            out = reduce_rows(image, height, in_memory);
        } else {
            const vips::VImage turned = reduce_rows(image, height, transposed);
            image = vips::VImage();
            out = reduce_rows(turned, width, transposed);
        }
    } else if (image.has_alpha()) {
        // Resample colour weighted by alpha, so transparent pixels do not bleed dark fringes.
        const VipsBandFormat format = image.format();
        out = with_vector_code(
            [&] {
                return image.premultiply()
                    .resize(hscale, options())
                    .unpremultiply()
                    .rint()
                    .cast(format);
            },
            in_memory);
    } else {
        out = with_vector_code([&] { return image.resize(hscale, options()); }, in_memory);
    }
    if (out.width() != width || out.height() != height) {
        // Never seen with 8.14, but the sizes are a promise: fix a one-pixel rounding drift.
        out =
            out.embed(0, 0, width, height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    return out;
}

bool alpha_is_opaque(const vips::VImage& image) {
    if (!image.has_alpha()) {
        return false;
    }
    double opaque = 0;
    switch (image.format()) {
        case VIPS_FORMAT_UCHAR:
            opaque = 255;
            break;
        case VIPS_FORMAT_USHORT:
            opaque = 65535;
            break;
        default:
            return false;
    }
    return image.extract_band(image.bands() - 1).min() >= opaque;
}

vips::VImage without_alpha(const vips::VImage& image) {
    vips::VImage out = image.extract_band(0, vips::VImage::option()->set("n", image.bands() - 1));
    if (out.get_typeof(KEY_COLOUR_ALPHA_FIELD) != 0) {
        out.remove(KEY_COLOUR_ALPHA_FIELD);
    }
    return out;
}

vips::VImage on_white(const vips::VImage& picture) {
    const VipsInterpretation interpretation = picture.interpretation();
    if (!picture.has_alpha() || picture.format() != VIPS_FORMAT_UCHAR ||
        (interpretation != VIPS_INTERPRETATION_sRGB && interpretation != VIPS_INTERPRETATION_B_W)) {
        return picture;
    }
    if (picture.get_typeof(KEY_COLOUR_ALPHA_FIELD) != 0) {
        // A transparent key colour has no say where transparency shows as white: its pixels
        // keep their colour.
        return picture.extract_band(0, vips::VImage::option()->set("n", picture.bands() - 1));
    }
    const std::vector<double> white(static_cast<std::size_t>(picture.bands() - 1), 255.0);
    return picture.flatten(vips::VImage::option()->set("background", white))
        .cast(VIPS_FORMAT_UCHAR);
}

vips::VImage resize_upright(vips::VImage image, int orientation, int width, int height) {
    const bool swaps = orientation >= 5 && orientation <= 8;
    if (!swaps || !reduces_as_rows(image, height, width)) {
        return resize_exact(turned_upright(std::exchange(image, vips::VImage()), orientation),
                            width, height);
    }
    // The stored height is the upright width.
    const vips::VImage turned = reduce_rows(image, width, [orientation](const vips::VImage& rows) {
        return turned_upright(rows, orientation);
    });
    image = vips::VImage();
    return reduce_rows(turned, height,
                       [](const vips::VImage& rows) { return copy_to_memory(rows); });
}

namespace {

// The colour space an embedded ICC profile describes (its header's data colour space), such as
// "RGB " or "GRAY"; empty when there is no profile or it is too short to say.
std::string profile_colour_space(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0) {
        return {};
    }
    std::size_t size = 0;
    const void* data = image.get_blob(VIPS_META_ICC_NAME, &size);
    if (data == nullptr || size < 20) {
        return {};
    }
    return std::string(static_cast<const char*>(data) + 16, 4);
}

}  // namespace

vips::VImage to_web_colour(const vips::VImage& image) {
    vips::VImage out = image;
    const VipsInterpretation interpretation = image.interpretation();
    // A profile for other colours than the picture's (a grey profile on a colour picture) is
    // ignored, as viewers ignore it: it cannot describe these pixels.
    const std::string profile_space = profile_colour_space(image);
    const bool has_profile = interpretation == VIPS_INTERPRETATION_CMYK ? profile_space == "CMYK"
                                                                        : profile_space == "RGB ";
    const bool grey = interpretation == VIPS_INTERPRETATION_B_W ||
                      interpretation == VIPS_INTERPRETATION_GREY16 || image.bands() <= 2;
    if (interpretation == VIPS_INTERPRETATION_CMYK) {
        auto options = vips::VImage::option()->set("intent", VIPS_INTENT_PERCEPTUAL);
        if (has_profile) {
            options->set("embedded", true);
        } else {
            options->set("input_profile", "cmyk");
        }
        out = out.icc_transform("srgb", options);
    } else if (grey) {
        out = out.colourspace(VIPS_INTERPRETATION_B_W);
    } else if (has_profile) {
        try {
            out = out.icc_transform("srgb", vips::VImage::option()
                                                ->set("embedded", true)
                                                ->set("intent", VIPS_INTENT_PERCEPTUAL));
        } catch (const vips::VError&) {
            // A broken profile is ignored: the pixels are taken as sRGB.
            out = image;
        }
    }
    if (out.interpretation() != VIPS_INTERPRETATION_sRGB &&
        out.interpretation() != VIPS_INTERPRETATION_B_W) {
        out = out.colourspace(grey ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    }
    if (out.format() != VIPS_FORMAT_UCHAR) {
        out = out.cast(VIPS_FORMAT_UCHAR);
    }
    if (out.get_typeof(VIPS_META_ICC_NAME) != 0) {
        out = out.copy();
        out.remove(VIPS_META_ICC_NAME);
    }
    return out;
}

bool is_web_ready(const vips::VImage& image) {
    const VipsInterpretation interpretation = image.interpretation();
    if (image.format() != VIPS_FORMAT_UCHAR || image.get_typeof(VIPS_META_ICC_NAME) != 0) {
        return false;
    }
    return (image.bands() <= 2 && interpretation == VIPS_INTERPRETATION_B_W) ||
           (image.bands() >= 3 && image.bands() <= 4 && interpretation == VIPS_INTERPRETATION_sRGB);
}

vips::VImage to_rgba(const vips::VImage& image) {
    vips::VImage out = is_web_ready(image) ? image : to_web_colour(image);
    if (out.bands() <= 2) {
        out = out.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (!out.has_alpha()) {
        out = out.bandjoin_const({255});
    }
    return out;
}

}  // namespace quorvel::engine
