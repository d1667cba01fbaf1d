#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <vips/vips8>

namespace quorvel::engine {

// Stamps one line of text on a translucent rounded box. Returns the very same image when the
// trimmed text is empty; otherwise a new "RGBA" image of the same size.
vips::VImage apply_text_watermark(const vips::VImage& image, std::string_view watermark_text,
                                  std::optional<std::string_view> watermark_position,
                                  std::optional<std::string_view> watermark_size);

// The pieces of the layout, each following the image's shortest side.

// The text that is drawn: trimmed at both ends, then cut to its first 80 characters.
std::string watermark_text_to_draw(std::string_view watermark_text);
// Unknown or missing choices fall back to "Bottom right" and "Normal".
std::string_view watermark_position_or_default(std::optional<std::string_view> position);
std::string_view watermark_size_or_default(std::optional<std::string_view> size);

int watermark_font_size(int shortest_side, std::string_view watermark_size);
int watermark_padding(int shortest_side);
int watermark_corner_radius(int padding);

struct TextOrigin {
    int x = 0;
    int y = 0;
    bool operator==(const TextOrigin&) const = default;
};

// The text origin (on the font's ascender line) for an ink box of text_width x text_height.
TextOrigin watermark_origin(int width, int height, int text_width, int text_height, int padding,
                            std::string_view watermark_position);

}  // namespace quorvel::engine
