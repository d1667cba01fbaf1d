#pragma once

// Framing, the step beside the square canvas for the goals whose marketplaces want the main
// photo that way: the photo is trimmed to its product, which then fills a share of a pure
// white square. A photo without a plain light background is padded onto the white square as
// it is, as the square canvas does.

#include <vips/vips8>

namespace quorvel::engine {

struct FramingRule {
    int side = 0;          // the square's side in pixels
    int fill_percent = 0;  // the product's longer side, as a share of the square's side
    // The largest scale from the picture's pixels to the square's: 1 when the picture is the
    // photo at its full size, so that the product never gets more pixels than the photo has.
    double max_scale = 1.0;
};

enum class FramingOutcome {
    Framed,             // trimmed; the product fills the share the rule asks for
    TooFewPixels,       // trimmed, but the photo has too few pixels to fill that share
    NoPlainBackground,  // not trimmed: the border is not mostly plain light background
    NoProduct,          // not trimmed: nothing stands out from the plain background
};

// What framing measured on the picture it made.
struct FramingFacts {
    FramingOutcome outcome = FramingOutcome::Framed;
    double fill = 0.0;          // the longer side of the product's box, as a share of the side
    bool border_white = false;  // every pixel of the border ring is (255, 255, 255)
};

struct FramedPicture {
    vips::VImage image;  // side x side, 8-bit sRGB without alpha
    FramingFacts facts;
};

// Frames the upright picture (any of the decoder's modes; transparency counts as white).
// Only the background that is connected to the border becomes pure white, with a soft edge
// of a pixel or two against the product; whatever the product encloses (its own white, the
// sweep seen through a handle) stays as it is. Isolated specks and dust on the background
// are whitened with it.
FramedPicture frame_product(const vips::VImage& upright, const FramingRule& rule);

// How wide the border ring is whose whiteness a square of `side` is judged by: a hundredth
// of the side, at least one pixel.
int border_ring_width(int side);

// True when every band of every pixel within `ring` pixels of the picture's edges is 255.
bool border_is_white(const vips::VImage& image, int ring);

}  // namespace quorvel::engine
