#pragma once

// The preview picture, composed in the engine's terms: a 330 x 215 "RGBA" picture of the
// chosen goal's look, the processing view, and the preview-sized decode of the file on show.
// Nothing here knows Qt.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <vips/vips8>

#include "engine/watermark_options.h"
#include "ui/preview/preview_size.h"

namespace quorvel::ui {

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The available area (306 x 191) and the side of the square preview (191).
PictureSize preview_available_size();
int preview_square_side();

// Shrinks a picture to fit inside the box, keeping its proportion as closely as whole pixels
// allow; a picture that fits already keeps its size.
PictureSize fit_inside_size(int width, int height, int box_width, int box_height);

// A decoded picture with the size of the whole upright file, so that every size below is
// computed from the photo itself even when the decode was scaled down on load.
struct PreviewPicture {
    vips::VImage image;  // "RGBA", at most twice the available area
    int upright_width = 0;
    int upright_height = 0;
};

// How a goal that frames the product looks: the product filling `fill_percent` of the square,
// with no more of the photo's pixels than an output square of `output_side` would have.
struct PreviewFraming {
    int fill_percent = 0;
    int output_side = 0;
};

vips::VImage create_preview_image(const PreviewPicture& picture, bool square_mode,
                                  const engine::WatermarkOptions& watermark,
                                  const std::optional<PreviewFraming>& framing = std::nullopt);
vips::VImage create_plain_preview_image(const PreviewPicture& picture);
vips::VImage add_processing_overlay(const vips::VImage& image, std::string_view text);

// Keeps the preview-sized decode of the file on show. A redraw of the same file (another
// watermark, goal or position) reuses it as long as the file's size and modification time
// are unchanged; a changed or vanished file is read again at once.
class PreviewSource {
  public:
    // Throws std::runtime_error with the failure's own message.
    PreviewPicture load(const std::filesystem::path& path);

  private:
    struct Entry {
        std::filesystem::path path;
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        PreviewPicture picture;
    };
    std::optional<Entry> entry_;
};

}  // namespace quorvel::ui
