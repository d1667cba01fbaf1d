#include "engine/load_shrink.h"

#include <algorithm>

namespace quorvel::engine {

double box_reduction_factor(double width, double height, int box_width, int box_height) {
    double factor = 1.0;
    if (box_width > 0) {
        factor = std::max(factor, width / box_width);
    }
    if (box_height > 0) {
        factor = std::max(factor, height / box_height);
    }
    return factor;
}

LoadShrink choose_load_shrink(LoadFormat format, int stored_width, int stored_height,
                              int upright_width, int upright_height, int box_width,
                              int box_height) {
    const double factor =
        box_reduction_factor(upright_width, upright_height, box_width, box_height);
    // libvips 8.14 aborts the process when a scaled picture would lose a whole side, so the
    // short side must keep several pixels.
    const int short_side = std::min(stored_width, stored_height);
    LoadShrink shrink;
    if (format == LoadFormat::Jpeg) {
        for (const int candidate : {8, 4, 2}) {
            const double keep = candidate == 2 ? JPEG_HALF_KEEP_FACTOR : JPEG_KEEP_FACTOR;
            if (factor >= keep * candidate && short_side / candidate >= 8 &&
                stored_width % candidate == 0 && stored_height % candidate == 0) {
                shrink.jpeg_shrink = candidate;
                break;
            }
        }
    } else if (format == LoadFormat::Webp && factor >= WEBP_KEEP_FACTOR + 1.0 &&
               short_side * WEBP_KEEP_FACTOR / factor >= 8) {
        // Scaling by less than a quarter would save little of the decoding.
        shrink.webp_scale = WEBP_KEEP_FACTOR / factor;
    }
    return shrink;
}

}  // namespace quorvel::engine
