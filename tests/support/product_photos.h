#pragma once

// Product photos as sellers shoot them, made in the test: a product on an off-white sweep that
// is lit unevenly and carries sensor noise, with dust on it if asked.

#include <array>
#include <cstdint>

#include <vips/vips8>

namespace quorvel::testing {

// A box in a picture's pixels; edges may fall between pixels, which are then partly covered.
struct Rect {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double width() const { return right - left; }
    double height() const { return bottom - top; }
};

enum class ProductLook {
    // A dark red box with a near-white label and a light grey band at its foot.
    Colourful,
    // A white box (brighter than the sweep) with a grey outline three pixels wide.
    WhiteOnWhite,
    // A plain dark box, as a black phone.
    Dark,
};

struct ProductPhotoLayout {
    int width = 600;
    int height = 450;
    Rect product{150, 90, 450, 330};
    ProductLook look = ProductLook::Colourful;
    int specks = 0;  // dark dots of 2 or 3 pixels scattered over the background
};

// The photo, 8-bit sRGB; the same for the same layout on every run.
vips::VImage product_photo(const ProductPhotoLayout& layout);

// The product's colour, before noise, at (u, v) across its box (0 to 1 each way), for a box of
// box_width pixels (the outline's width is in pixels).
std::array<double, 3> product_colour(ProductLook look, double u, double v, double box_width,
                                     double box_height);

// The sweep's colour, before noise, at (x, y) of a width x height photo: 214 to 246, brighter
// towards the right and the bottom, slightly warm.
std::array<double, 3> sweep_colour(double x, double y, int width, int height);

}  // namespace quorvel::testing
