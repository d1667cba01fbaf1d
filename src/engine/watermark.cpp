#include "engine/watermark.h"

#include "settings/text.h"

namespace quorvel::engine {

vips::VImage apply_text_watermark(const vips::VImage& image, std::string_view watermark_text,
                                  std::optional<std::string_view> /*watermark_position*/,
                                  std::optional<std::string_view> /*watermark_size*/) {
    if (text::trim(watermark_text).empty()) {
        return image;
    }
    // Drawing arrives with the font renderer.
    return image;
}

}  // namespace quorvel::engine
