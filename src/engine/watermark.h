#pragma once

#include <optional>
#include <string_view>

#include <vips/vips8>

namespace quorvel::engine {

// Stamps one line of text on a translucent rounded box. Returns the very same image when the
// trimmed text is empty; otherwise a new "RGBA" image of the same size.
vips::VImage apply_text_watermark(const vips::VImage& image, std::string_view watermark_text,
                                  std::optional<std::string_view> watermark_position,
                                  std::optional<std::string_view> watermark_size);

}  // namespace quorvel::engine
