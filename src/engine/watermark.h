#pragma once

#include <string>
#include <string_view>

#include <vips/vips8>

#include "engine/watermark_options.h"
#include "settings/catalogue.h"

namespace quorvel::engine {

// Stamps one line of text on a translucent rounded box. Returns the very same image when the
// trimmed text is empty; otherwise a new "RGBA" image of the same size.
vips::VImage apply_text_watermark(const vips::VImage& image, const WatermarkOptions& watermark);

// The pieces of the layout, each following the image's shortest side.

// The text that is drawn: trimmed at both ends, then cut to its first 80 characters.
std::string watermark_text_to_draw(std::string_view watermark_text);

int watermark_font_size(int shortest_side, settings::WatermarkSize watermark_size);
int watermark_padding(int shortest_side);
int watermark_corner_radius(int padding);

struct TextOrigin {
    int x = 0;
    int y = 0;
    bool operator==(const TextOrigin&) const = default;
};

// The text origin (on the font's ascender line) for an ink box of text_width x text_height.
TextOrigin watermark_origin(int width, int height, int text_width, int text_height, int padding,
                            settings::WatermarkPosition watermark_position);

}  // namespace quorvel::engine
