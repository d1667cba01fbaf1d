/*
 * Composes the preview as a libvips picture of 330 x 215: the decoded photo is scaled for the
 * chosen look, watermarked and centred on an opaque grey background. PreviewSource::load makes the
 * reduced decode that this starts from and keeps the latest one, stamped with its file's size and
 * change time. Sizes and limits are worked out from the upright dimensions of the file while the
 * pixels come from the reduced decode, so PreviewPicture carries both. The processing overlay is a
 * separate step over a picture already composed. libvips evaluates lazily, so a buffer handed to
 * it must stay alive or be copied.
 */
#include "ui/preview/preview_compose.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include "base/platform.h"
#include "base/text.h"
#include "engine/decode.h"
#include "engine/fonts.h"
#include "engine/framing.h"
#include "engine/image.h"
#include "engine/square.h"
#include "engine/watermark.h"
#include "settings/catalogue.h"

namespace quorvel::ui {

namespace {

using vips::VImage;

// The decode kept for redraws is at most this many times the available area, which leaves
// the final Lanczos step enough pixels while bounding memory for huge PNG files.
constexpr int KEPT_DECODE_FACTOR = 2;

// Colours are red, green, blue and alpha from 0 to 255, one value for each band of an RGBA
// picture.
const std::vector<double> BACKGROUND = {232, 232, 232, 255};
// Alpha 150 covers about 59% of what lies beneath: a red of 100 becomes about 165 (100 × 0.41 +
// 210 × 0.59).
const std::vector<double> VEIL = {210, 216, 222, 150};
const std::vector<double> BOX_FILL = {255, 255, 255, 220};
const std::vector<double> BOX_OUTLINE = {197, 207, 217, 255};
const std::vector<double> TITLE_COLOUR = {23, 50, 77, 255};
const std::vector<double> SECOND_LINE_COLOUR = {76, 89, 103, 255};
constexpr int BOX_RADIUS = 12;

// The cast keeps the blend at 8 bits a band, so that composites can be stacked without the format
// changing.
VImage over(const VImage& base, const VImage& picture, int left, int top) {
    return base
        .composite2(picture, VIPS_BLEND_MODE_OVER, VImage::option()->set("x", left)->set("y", top))
        .cast(VIPS_FORMAT_UCHAR);
}

VImage on_preview_background(const VImage& picture) {
    const VImage rgba = engine::to_rgba(picture);
    const VImage background = engine::solid_image(PREVIEW_WIDTH, PREVIEW_HEIGHT, BACKGROUND);
    // Halving in whole numbers leaves an odd spare pixel at the right or bottom: a 255 x 191
    // picture lands at (37, 12), with 38 pixels free on its right.
    return over(background, rgba, (PREVIEW_WIDTH - rgba.width()) / 2,
                (PREVIEW_HEIGHT - rgba.height()) / 2);
}

PictureSize square_picture_size(int width, int height, int side) {
    const engine::SquareFit fit = engine::square_fit_size(width, height, side, true);
    return {fit.width, fit.height};
}

// "segoeui.ttf" when the system has it, else the built-in font, at `pixels`; the system's
// fonts fill in the characters of a file name that it lacks.
engine::Font overlay_font(int pixels) {
    const base::OsKind os = base::current_os();
    const engine::FontEnvironment environment = engine::FontEnvironment::from_process();
    // A matching file that does not load is passed over and the search goes on; the built-in font
    // is used only when the list runs out.
    for (const std::filesystem::path& file : engine::find_watermark_font_files(os, environment)) {
        if (base::to_lower_ascii(base::path_to_utf8(file.filename())) == "segoeui.ttf") {
            if (std::optional<engine::Font> font = engine::load_font_file(file, pixels)) {
                return engine::with_fallbacks(std::move(*font), os, environment);
            }
        }
    }
    return engine::with_fallbacks(engine::load_builtin_font(pixels), os, environment);
}

VImage mask_plane(const std::vector<std::uint8_t>& bytes, int width, int height, int bands) {
    // Copied because evaluation is lazy: the mask's vectors are gone once draw_text returns, while
    // the pixels may be read later.
    VipsImage* copied = vips_image_new_from_memory_copy(bytes.data(), bytes.size(), width, height,
                                                        bands, VIPS_FORMAT_UCHAR);
    if (copied == nullptr) {
        throw vips::VError();
    }
    // The VImage takes over the reference and releases it.
    return VImage(copied);
}

// Mixes the colour into the picture by the coverage of the text drawn with its origin at
// (x, y); the text's colour includes its alpha. Glyphs in colour (emoji) keep theirs.
VImage draw_text(const VImage& picture, const engine::Font& font, std::string_view text, int x,
                 int y, const std::vector<double>& colour) {
    // The mask has the picture's own size, so that its planes line up with the picture pixel for
    // pixel.
    engine::CoverageMask mask(0, 0, picture.width(), picture.height());
    font.draw_text(text, x, y, mask);
    const VImage coverage = mask_plane(mask.coverage, picture.width(), picture.height(), 1) / 255.0;
    // The single coverage band applies to all four bands, alpha included. Coverage 128 of a title
    // red 23 over 255 gives 255 × 127/255 + 23 × 128/255 = 138.5, and an alpha of 220 rises to
    // about 238.
    VImage mixed = picture * (1.0 - coverage) + coverage * colour;
    if (!mask.colour.empty()) {
        // Premultiplied: the glyphs' colours, and the picture where they let it through.
        const VImage glyphs = mask_plane(mask.colour, picture.width(), picture.height(), 4);
        const VImage glyph_alpha = glyphs[3] / 255.0;
        const VImage glyph_colour =
            glyphs.extract_band(0, VImage::option()->set("n", 3)).bandjoin(glyphs[3]);
        mixed = glyph_colour + mixed * (1.0 - glyph_alpha);
    }
    // Rounded first, because the cast alone would cut off the fraction and darken the edges of the
    // text slightly.
    return mixed.round(VIPS_OPERATION_ROUND_RINT).cast(VIPS_FORMAT_UCHAR);
}

// Pixels inside the rectangle from (left, top) to (right, bottom), both included, with
// rounded corners.
VImage rounded_rectangle_mask(const VImage& xy, int left, int top, int right, int bottom,
                              int radius) {
    const VImage x = xy[0];
    const VImage y = xy[1];
    const auto clamp_to = [](const VImage& value, double low, double high) {
        return (value < low)
            .ifthenelse(std::vector<double>{low},
                        (value > high).ifthenelse(std::vector<double>{high}, value));
    };
    // The distance to the nearest corner centre, 0 along the straight stretches. With left and top
    // 0 and radius 12, pixel (4, 4) gives 64 + 64 = 128, within 144 and so inside; pixel (3, 4)
    // gives 81 + 64 = 145 and is cut off.
    const VImage dx = x - clamp_to(x, left + radius, right - radius);
    const VImage dy = y - clamp_to(y, top + radius, bottom - radius);
    const VImage round_part = (dx * dx + dy * dy) <= static_cast<double>(radius * radius);
    // Comparisons yield 0 or 255 for each pixel, so the bitwise "and" joins them as a logical one.
    return round_part & (x >= left) & (x <= right) & (y >= top) & (y <= bottom);
}

}  // namespace

// The floor of 50 keeps the area usable should the padding grow: 330 - 24 = 306 and 215 - 24 = 191
// are well above it.
PictureSize preview_available_size() {
    return {std::max(50, PREVIEW_WIDTH - 2 * PREVIEW_PADDING),
            std::max(50, PREVIEW_HEIGHT - 2 * PREVIEW_PADDING)};
}

int preview_square_side() {
    const PictureSize available = preview_available_size();
    return std::min(available.width, available.height);
}

// One side takes the box's full length and the other follows from the proportion. 4000 x 3000 in
// 306 x 191 gives an exact width of 254.67; 255/191 is closer to 4/3 than 254/191, so the result
// is 255 x 191. A picture larger than the box must have a height above 0, which the proportion
// divides by.
PictureSize fit_inside_size(int width, int height, int box_width, int box_height) {
    if (width <= box_width && height <= box_height) {
        return {width, height};
    }
    const double aspect = static_cast<double>(width) / height;
    // Of the two whole numbers around the exact side, the one whose proportion is closer to
    // the picture's; the lower one on a tie.
    const auto closer = [](double exact, auto distance) {
        const double low = std::floor(exact);
        const double high = std::ceil(exact);
        // A very thin picture still gets a side of 1 pixel, since an image cannot have a side of
        // 0.
        return static_cast<int>(std::max(1.0, distance(high) < distance(low) ? high : low));
    };
    // The box is proportionally at least as wide as the picture, so height is the side that limits
    // it.
    if (static_cast<double>(box_width) / box_height >= aspect) {
        const int new_width = closer(box_height * aspect,
                                     [&](double n) { return std::fabs(aspect - n / box_height); });
        return {new_width, box_height};
    }
    const int new_height = closer(box_width / aspect, [&](double n) {
        // Guards the division when the exact height is below 1: 3000 x 2 in a width of 306 gives
        // 0.204, whose lower neighbour is 0 and is then raised to 1.
        return n == 0 ? 0.0 : std::fabs(aspect - box_width / n);
    });
    return {box_width, new_height};
}

// Framing takes precedence over `square_mode`, which is not looked at when a framing is given.
// Each branch yields a picture that fits the available area, to be watermarked and centred.
VImage create_preview_image(const PreviewPicture& picture, bool square_mode,
                            const engine::WatermarkOptions& watermark,
                            const std::optional<PreviewFraming>& framing) {
    VImage shown;
    if (framing) {
        // The output's limit (the photo's own pixels) in the preview's: a photo with too few
        // pixels to fill the output's square looks as small on the preview's.
        const int side = preview_square_side();
        // One decoded pixel stands for several of the photo's, hence the first ratio. A
        // 4000-pixel-wide photo decoded at 500 for an output side of 1600 gives 8 × 191 / 1600 =
        // 0.955. The leading cast keeps the whole chain in floating point.
        const double max_scale = static_cast<double>(picture.upright_width) /
                                 picture.image.width() * side / framing->output_side;
        shown =
            engine::frame_product(picture.image, {side, framing->fill_percent, max_scale}).image;
    } else if (square_mode) {
        const int side = preview_square_side();
        const PictureSize size =
            square_picture_size(picture.upright_width, picture.upright_height, side);
        shown = engine::create_square_image(
            engine::resize_exact(picture.image, size.width, size.height), side, true);
    } else {
        const PictureSize available = preview_available_size();
        const PictureSize size = fit_inside_size(picture.upright_width, picture.upright_height,
                                                 available.width, available.height);
        shown = engine::resize_exact(picture.image, size.width, size.height);
    }
    // Applied at preview size and before the background is added, so that the watermark is laid
    // out on the picture and not on the grey around it.
    shown = engine::apply_text_watermark(shown, watermark);
    return on_preview_background(shown);
}

VImage create_plain_preview_image(const PreviewPicture& picture) {
    const PictureSize available = preview_available_size();
    const PictureSize size = fit_inside_size(picture.upright_width, picture.upright_height,
                                             available.width, available.height);
    return on_preview_background(engine::resize_exact(picture.image, size.width, size.height));
}

// `image` must already have the preview's size: the box and the text are placed by PREVIEW_WIDTH
// and PREVIEW_HEIGHT, while the veil and the masks follow the image.
VImage add_processing_overlay(const VImage& image, std::string_view text) {
    VImage result = engine::to_rgba(image);
    result = over(result, engine::solid_image(result.width(), result.height(), VEIL), 0, 0);

    const engine::Font title_font = overlay_font(16);
    const engine::Font second_font = overlay_font(11);
    const std::string_view second = "Please wait";
    const engine::TextBox title_box = title_font.text_bbox(text);
    const engine::TextBox second_box = second_font.text_bbox(second);
    const int tw = title_box.width();
    const int th = title_box.height();
    const int sw = second_box.width();
    const int sh = second_box.height();

    // 17 pixels on each side of the wider line, up to 296 in all. The limit holds the box only: a
    // text wider than 262 pixels eats into its margins, as it is neither wrapped nor shortened.
    const int box_width = std::min(PREVIEW_WIDTH - 34, std::max(tw, sw) + 34);
    // The 28 is 10 above the title, 8 between the lines and 10 below. Line heights of 12 and 8
    // give a box of 48 with its top at 83, the title at 93 and the second line at 113.
    const int box_height = th + sh + 28;
    const int left = (PREVIEW_WIDTH - box_width) / 2;
    const int top = (PREVIEW_HEIGHT - box_height) / 2;
    const int right = left + box_width;
    const int bottom = top + box_height;

    const VImage xy = VImage::xyz(result.width(), result.height());
    const VImage outer = rounded_rectangle_mask(xy, left, top, right, bottom, BOX_RADIUS);
    // One pixel in on every side with a radius one less keeps the same corner centres, so the
    // outline stays 1 pixel wide round the curves.
    const VImage inner =
        rounded_rectangle_mask(xy, left + 1, top + 1, right - 1, bottom - 1, BOX_RADIUS - 1);
    // Pixels are replaced, not blended: the outline is what lies in the outer shape but not in the
    // inner one.
    result =
        inner.ifthenelse(BOX_FILL, outer.ifthenelse(BOX_OUTLINE, result)).cast(VIPS_FORMAT_UCHAR);

    result = draw_text(result, title_font, text, (PREVIEW_WIDTH - tw) / 2, top + 10, TITLE_COLOUR);
    result = draw_text(result, second_font, second, (PREVIEW_WIDTH - sw) / 2, top + 10 + th + 8,
                       SECOND_LINE_COLOUR);
    return result;
}

// Has no lock of its own, so one source must not be used by two threads at once. The size and time
// are read before the decode: if the file changes meanwhile, the entry carries the old stamp and
// the next call reads the file again.
PreviewPicture PreviewSource::load(const std::filesystem::path& path) {
    // Two codes, because a later success would clear an earlier failure in a shared one.
    std::error_code size_error;
    std::error_code time_error;
    const std::uintmax_t size = std::filesystem::file_size(path, size_error);
    const std::filesystem::file_time_type modified =
        std::filesystem::last_write_time(path, time_error);
    const bool known = !size_error && !time_error;
    if (known && entry_ && entry_->path == path && entry_->size == size &&
        entry_->modified == modified) {
        return entry_->picture;
    }
    // Dropped before decoding, so that a failed read leaves no old entry and the old pixels need
    // not be held beside the new.
    entry_.reset();

    const PictureSize available = preview_available_size();
    engine::DecodeOptions options;
    options.box_width = available.width;
    options.box_height = available.height;
    options.embedded_thumbnail = true;
    const engine::DecodedImage decoded = engine::load_upright_image(path, options);

    PreviewPicture picture;
    picture.upright_width = decoded.upright_width;
    picture.upright_height = decoded.upright_height;
    VImage image = engine::to_rgba(decoded.image);
    // Both limits are doubled to 612 x 382: a 4000 x 3000 decode is kept at 509 x 382, and a
    // smaller one stays as it is.
    const PictureSize kept =
        fit_inside_size(image.width(), image.height(), KEPT_DECODE_FACTOR * available.width,
                        KEPT_DECODE_FACTOR * available.height);
    image = engine::resize_exact(image, kept.width, kept.height);
    try {
        // Runs the lazy pipeline now, so that a decoding error surfaces here and redraws read
        // finished pixels instead of decoding again.
        picture.image = image.copy_memory();
    } catch (const vips::VError& error) {
        throw std::runtime_error(engine::vips_failure_message(error));
    }
    // Without a full stamp a later change could not be noticed, so the picture is returned but not
    // kept.
    if (known) {
        entry_ = Entry{path, size, modified, picture};
    }
    return picture;
}

}  // namespace quorvel::ui
