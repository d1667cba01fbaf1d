/*
 * Lays a line of white text on a translucent black rounded box and blends both into an RGBA
 * version of a picture. apply_text_watermark drives the work: font size and padding come from the
 * shortest side, the measured ink and the padding give the origin, and the box and the ink are
 * joined and clipped into one region. The font fills a coverage mask for that region, layer_pixels
 * turns mask and box into RGBA bytes, and libvips composites them onto the matching area.
 * Rectangles, mask and box share the picture's coordinates, so they must be built from the same
 * origin.
 */
#include "engine/watermark.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/text.h"
#include "engine/fonts.h"
#include "engine/image.h"
#include "settings/catalogue.h"

namespace quorvel::engine {

namespace {

// Alphas out of 255: the bare box hides about 43% of the picture (110 / 255), fully covered text
// about 84% (215 / 255).
constexpr double BOX_ALPHA = 110;
constexpr double TEXT_ALPHA = 215;

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;  // exclusive
    int bottom = 0;

    bool empty() const { return right <= left || bottom <= top; }
};

// An empty rectangle is skipped because its coordinates would still stretch the result: a default
// Rect would drag the union to 0, 0.
Rect united(const Rect& a, const Rect& b) {
    if (a.empty()) {
        return b;
    }
    if (b.empty()) {
        return a;
    }
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

// A rectangle wholly outside the picture comes back with its edges crossed, not as zeros, so
// empty() has to be asked before its width or height is used.
Rect clipped(const Rect& r, int width, int height) {
    return {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width),
            std::min(r.bottom, height)};
}

// Whether the centre of pixel (x, y) lies inside the box with rounded corners.
class RoundedBox {
  public:
    // The radius is capped at half the shorter side so that opposite corners cannot overlap: a 30
    // x 10 box asked for radius 8 gets 5.
    RoundedBox(const Rect& box, int radius)
        : box_(box),
          radius_(std::min({radius, (box.right - box.left) / 2, (box.bottom - box.top) / 2})) {}

    bool contains(int x, int y) const {
        if (x < box_.left || x >= box_.right || y < box_.top || y >= box_.bottom) {
            return false;
        }
        const double cx = x + 0.5;
        const double cy = y + 0.5;
        const double r = radius_;
        double dx = 0;
        double dy = 0;
        if (cx < box_.left + r) {
            dx = box_.left + r - cx;
        } else if (cx > box_.right - r) {
            dx = cx - (box_.right - r);
        }
        if (cy < box_.top + r) {
            dy = box_.top + r - cy;
        } else if (cy > box_.bottom - r) {
            dy = cy - (box_.bottom - r);
        }
        // dx and dy measure how far the centre lies inside a corner's band, so both are non-zero
        // only in a corner square. With radius 4 at a box starting at 0, 0, pixel (0, 0) gives
        // 3.5² + 3.5² = 24.5 > 16 and is out; pixel (1, 1) gives 12.5 and is in.
        return dx == 0 || dy == 0 || dx * dx + dy * dy <= r * r;
    }

  private:
    Rect box_;
    int radius_;
};

// The watermark layer over `region`, as straight-alpha RGBA bytes. The text is mixed with the
// box beneath it in proportion to its coverage, in premultiplied terms, so that the edges of
// letters outside the box stay white instead of turning grey. Glyphs in colour (emoji) are
// mixed in the same way, with their own colours at the text's alpha.
std::vector<std::uint8_t> layer_pixels(const Rect& region, const RoundedBox& box,
                                       const CoverageMask& text) {
    const int width = region.right - region.left;
    const int height = region.bottom - region.top;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0);
    std::uint8_t* out = pixels.data();
    for (int y = region.top; y < region.bottom; ++y) {
        for (int x = region.left; x < region.right; ++x, out += 4) {
            const double below = box.contains(x, y) ? BOX_ALPHA : 0;
            const double coverage = text.at(x, y) / 255.0;
            // Premultiplied, 0 to 255: the box, then the colour glyphs, then the white text.
            const std::uint8_t* glyph = text.colour_at(x, y);
            const double glyph_alpha = glyph[3] / 255.0;
            double colour[3] = {0, 0, 0};
            double alpha = below;
            if (glyph_alpha > 0) {
                for (int channel = 0; channel < 3; ++channel) {
                    // The glyph's colour bytes are taken as already multiplied by its own alpha,
                    // so just the text's alpha is applied here. The box is black and adds nothing
                    // to the colour.
                    colour[channel] = glyph[channel] * TEXT_ALPHA / 255;
                }
                alpha = TEXT_ALPHA * glyph_alpha + below * (1 - glyph_alpha);
            }
            // Half-covered text outside the box gives alpha 107.5 and value 107.5, which divides
            // back to pure white; over the box alpha is 162.5, and the colour becomes 169.
            alpha = TEXT_ALPHA * coverage + alpha * (1 - coverage);
            if (alpha <= 0) {
                // The buffer starts as zeros, so skipping leaves the pixel transparent and avoids
                // dividing by a zero alpha; the loop header still advances out.
                continue;
            }
            for (int channel = 0; channel < 3; ++channel) {
                const double value = TEXT_ALPHA * coverage + colour[channel] * (1 - coverage);
                out[channel] =
                    static_cast<std::uint8_t>(std::lround(std::min(255.0, value * 255 / alpha)));
            }
            out[3] = static_cast<std::uint8_t>(std::lround(alpha));
        }
    }
    return pixels;
}

vips::VImage image_from_rgba(const std::vector<std::uint8_t>& pixels, int width, int height) {
    // The bytes are copied because the caller's vector is a temporary that is gone before libvips
    // evaluates the picture. The VImage below takes over the new reference.
    VipsImage* image = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height,
                                                       4, VIPS_FORMAT_UCHAR);
    if (image == nullptr) {
        throw vips::VError();
    }
    return vips::VImage(image).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace

// Trimming comes first so that leading blanks do not use up the length limit.
std::string watermark_text_to_draw(std::string_view watermark_text) {
    return base::cut_code_points(base::trim(watermark_text), settings::WATERMARK_LENGTH_LIMIT);
}

// For a shortest side of 1000 the sizes are 25, 35 and 55 for Small, Normal and Large; the floors
// of 9, 12 and 18 take over on small pictures.
int watermark_font_size(int shortest_side, settings::WatermarkSize watermark_size) {
    switch (watermark_size) {
        case settings::WatermarkSize::Small:
            return std::max(9, shortest_side / 40);
        case settings::WatermarkSize::Large:
            return std::max(18, shortest_side / 18);
        case settings::WatermarkSize::Normal:
            break;
    }
    return std::max(12, shortest_side / 28);
}

int watermark_padding(int shortest_side) {
    return std::max(8, shortest_side / 45);
}

int watermark_corner_radius(int padding) {
    return std::max(4, padding / 2);
}

// The far edges keep two paddings free: 200 x 30 text on a 1000 x 800 picture with padding 17
// starts at 766, 736 for BottomRight. Text too large for the picture falls back to p and runs off
// the right or bottom edge, where the region is clipped later.
TextOrigin watermark_origin(int width, int height, int text_width, int text_height, int padding,
                            settings::WatermarkPosition watermark_position) {
    const int p = padding;
    const int right = std::max(p, width - text_width - 2 * p);
    const int bottom = std::max(p, height - text_height - 2 * p);
    switch (watermark_position) {
        case settings::WatermarkPosition::BottomLeft:
            return {p, bottom};
        case settings::WatermarkPosition::TopRight:
            return {right, p};
        case settings::WatermarkPosition::TopLeft:
            return {p, p};
        case settings::WatermarkPosition::Center:
            return {std::max(p, (width - text_width) / 2), std::max(p, (height - text_height) / 2)};
        case settings::WatermarkPosition::BottomRight:
            break;
    }
    return {right, bottom};
}

vips::VImage apply_text_watermark(const vips::VImage& image, const WatermarkOptions& watermark) {
    const std::string text = watermark_text_to_draw(watermark.text);
    if (text.empty()) {
        return image;
    }

    const vips::VImage base = to_rgba(image);
    const int width = base.width();
    const int height = base.height();
    const int shortest = std::min(width, height);
    const int padding = watermark_padding(shortest);
    const Font font = get_watermark_font(watermark_font_size(shortest, watermark.size));

    const TextBox ink = font.text_bbox(text);
    const TextOrigin origin =
        watermark_origin(width, height, ink.width(), ink.height(), padding, watermark.position);
    const int half = padding / 2;
    // The box is sized from the ink but placed from the origin, while the ink itself is shifted by
    // ink.left and ink.top. The ink may therefore stick out of the box, which is why the two are
    // united below.
    const Rect box_rect{origin.x - half, origin.y - half, origin.x + ink.width() + half + 1,
                        origin.y + ink.height() + half + 1};
    const Rect ink_rect{origin.x + ink.left, origin.y + ink.top, origin.x + ink.right,
                        origin.y + ink.bottom};

    // Only the part of the picture under the box or the ink is composited; the rest is the
    // base as it is.
    const Rect region = clipped(united(box_rect, ink_rect), width, height);
    // This happens on tiny pictures: at 3 x 3 the padding is 8, so the box starts at 4, already
    // past the edge. A zero-sized area could not be extracted.
    if (region.empty()) {
        return base.copy();
    }
    const int region_width = region.right - region.left;
    const int region_height = region.bottom - region.top;
    CoverageMask coverage(region.left, region.top, region_width, region_height);
    font.draw_text(text, origin.x, origin.y, coverage);

    const vips::VImage layer = image_from_rgba(
        layer_pixels(region, RoundedBox(box_rect, watermark_corner_radius(padding)), coverage),
        region_width, region_height);
    vips::VImage patch = base.extract_area(region.left, region.top, region_width, region_height)
                             .composite2(layer, VIPS_BLEND_MODE_OVER);
    // insert brings both pictures to a common format, so a patch wider than 8 bits would widen the
    // whole result.
    if (patch.format() != VIPS_FORMAT_UCHAR) {
        patch = patch.cast(VIPS_FORMAT_UCHAR);
    }
    return base.insert(patch, region.left, region.top);
}

}  // namespace quorvel::engine
