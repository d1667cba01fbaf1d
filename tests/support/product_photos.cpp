/*
 * Paints a product photo pixel by pixel from formulas, so that a test can compute the colour
 * expected at a point with sweep_colour and product_colour and compare. product_photo first places
 * the dust, then blends sweep, product and dust by how much of the pixel they cover, and adds
 * noise last. Nothing depends on a random generator or on state between calls, which keeps equal
 * layouts equal.
 */
#include "support/product_photos.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel::testing {

namespace {

// Noise that is the same on every system: a hash of the position, about normal with a
// standard deviation of 1 (the sum of three uniform numbers).
double noise(std::uint32_t x, std::uint32_t y, std::uint32_t channel) {
    double sum = 0;
    for (std::uint32_t k = 0; k < 3; ++k) {
        // Unsigned arithmetic wraps by definition, so the hash is the same on all systems. channel
        // * 3 + k keeps the draws of different channels apart: channel 1 uses 3, 4 and 5.
        std::uint32_t h = x * 73856093U ^ y * 19349663U ^ (channel * 3 + k) * 83492791U;
        h ^= h >> 13;
        h *= 0x5bd1e995U;
        h ^= h >> 15;
        sum += static_cast<double>(h & 0xFFFFU) / 65535.0;
    }
    // Three uniform numbers sum to 1.5 on average with a deviation of 0.5; the shift and the
    // doubling bring that to 0 and 1, within -3 to 3.
    return (sum - 1.5) * 2.0;
}

// How much of the pixel at (x, y) the box covers.
double coverage(const Rect& box, int x, int y) {
    // The overlap of the pixel's span with the box, negative when they do not meet and so clamped
    // to 0. A left edge at 150.25 covers 0.75 of column 150.
    const double across =
        std::clamp(std::min(x + 1.0, box.right) - std::max<double>(x, box.left), 0.0, 1.0);
    const double down =
        std::clamp(std::min(y + 1.0, box.bottom) - std::max<double>(y, box.top), 0.0, 1.0);
    return across * down;
}

}  // namespace

std::array<double, 3> sweep_colour(double x, double y, int width, int height) {
    const double u = x / width;
    const double v = y / height;
    // The squared term takes up to 1.5 levels off towards the left and right edges. At the centre
    // the level is 214 + 16 = 230, which gives 233, 231, 227.
    const double level = 214 + 32 * (0.6 * u + 0.4 * v) - 6 * (u - 0.5) * (u - 0.5);
    return {level + 3, level + 1, level - 3};
}

std::array<double, 3> product_colour(ProductLook look, double u, double v, double box_width,
                                     double box_height) {
    if (look == ProductLook::WhiteOnWhite) {
        // Three pixels as a fraction of the box: 0.01 across a box 300 pixels wide.
        const double outline_u = 3.0 / box_width;
        const double outline_v = 3.0 / box_height;
        const bool outline =
            u < outline_u || u > 1 - outline_u || v < outline_v || v > 1 - outline_v;
        return outline ? std::array<double, 3>{185, 185, 185}
                       : std::array<double, 3>{250, 250, 250};
    }
    if (look == ProductLook::Dark) {
        return {40, 40, 45};
    }
    if (u > 0.25 && u < 0.75 && v > 0.35 && v < 0.65) {
        return {248, 247, 244};
    }
    if (v > 0.85) {
        return {208, 208, 212};
    }
    return {150, 45, 40};
}

vips::VImage product_photo(const ProductPhotoLayout& layout) {
    const int w = layout.width;
    const int h = layout.height;
    std::vector<Rect> specks;
    for (int i = 0; i < layout.specks; ++i) {
        // Spread over the picture, outside the product and its surroundings.
        const double size = 2 + i % 2;
        // Tries up to 100 places for a speck and leaves it out if none is clear of the product, so
        // fewer than asked may appear.
        for (int attempt = 0; attempt < 100; ++attempt) {
            // Fractions of multiples of an irrational-like step scatter the specks evenly yet
            // repeatably. The margins keep them 5 pixels from the left and top; speck 0 first
            // tries (5, 5).
            const double x = std::fmod((i * 7 + attempt) * 0.618034, 1.0) * (w - 10) + 5;
            const double y = std::fmod((i * 11 + attempt * 3) * 0.381966, 1.0) * (h - 10) + 5;
            const Rect speck{x, y, x + size, y + size};
            const Rect& p = layout.product;
            if (x + size < p.left - 12 || x > p.right + 12 || y + size < p.top - 12 ||
                y > p.bottom + 12) {
                specks.push_back(speck);
                break;
            }
        }
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    const Rect& box = layout.product;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::array<double, 3> sweep = sweep_colour(x + 0.5, y + 0.5, w, h);
            const double covered = coverage(box, x, y);
            // A partly covered pixel can have its centre outside the box; the clamp gives it the
            // colour of the nearest edge.
            const double u = std::clamp((x + 0.5 - box.left) / box.width(), 0.0, 1.0);
            const double v = std::clamp((y + 0.5 - box.top) / box.height(), 0.0, 1.0);
            const std::array<double, 3> product =
                product_colour(layout.look, u, v, box.width(), box.height());
            double dust = 0;
            for (const Rect& speck : specks) {
                // The largest coverage, not the sum, so overlapping specks cannot exceed 1.
                dust = std::max(dust, coverage(speck, x, y));
            }
            for (std::size_t c = 0; c < 3; ++c) {
                // Dust lies over product and sweep alike. The noise comes after both blends, with
                // a deviation of 2 on the product and 4 elsewhere.
                double value = sweep[c] * (1 - covered) + product[c] * covered;
                value = value * (1 - dust) + 60 * dust;
                value += noise(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                               static_cast<std::uint32_t>(c)) *
                         (covered > 0.5 ? 2.0 : 4.0);
                data[(static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                      static_cast<std::size_t>(x)) *
                         3 +
                     c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
            }
        }
    }
    // The pixels are copied because `data` ends with this function.
    VipsImage* image =
        vips_image_new_from_memory_copy(data.data(), data.size(), w, h, 3, VIPS_FORMAT_UCHAR);
    if (image == nullptr) {
        throw vips::VError();
    }
    return vips::VImage(image).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace quorvel::testing
