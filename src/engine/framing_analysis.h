#pragma once

// What framing measures on a photo: its pixels as plain 8-bit RGB, the colour of its plain
// background estimated from its border, which pixels belong to the product, and the product's
// box. Plain loops over memory: every step visits each pixel once or twice.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <vips/vips8>

namespace quorvel::engine {

// An 8-bit RGB picture in memory, row after row.
struct RgbPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> data;  // width x height x 3

    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
               static_cast<std::size_t>(x);
    }
    const std::uint8_t* at(int x, int y) const { return data.data() + index(x, y) * 3; }
    std::uint8_t* at(int x, int y) { return data.data() + index(x, y) * 3; }
};

// The pixels of a picture, which must be 3-band 8-bit.
RgbPixels rgb_pixels(const vips::VImage& image);
// The pixels as a 3-band 8-bit sRGB picture.
vips::VImage rgb_image(const RgbPixels& pixels);

// A light blur (5 x 5 binomial, the edge pixels repeated) that evens out sensor noise and
// JPEG's ripples, so that they are not taken for product; of a picture, or of any width x
// height grid of `channels` 8-bit values a pixel.
RgbPixels light_blur(const RgbPixels& pixels);
std::vector<std::uint8_t> light_blur(const std::vector<std::uint8_t>& values, int width, int height,
                                     int channels);

using Colour = std::array<float, 3>;

// How far a pixel is from the background towards product: how much darker it is in its
// darkest channel, or how much more colourful it is. A pixel brighter than the background
// counts as background, so that a brighter middle of a sweep or a glare spot stays background.
inline float product_distance(const std::uint8_t* pixel, const Colour& background) {
    const float darker = std::max({background[0] - static_cast<float>(pixel[0]),
                                   background[1] - static_cast<float>(pixel[1]),
                                   background[2] - static_cast<float>(pixel[2])});
    const int chroma =
        std::max({pixel[0], pixel[1], pixel[2]}) - std::min({pixel[0], pixel[1], pixel[2]});
    const float background_chroma = std::max({background[0], background[1], background[2]}) -
                                    std::min({background[0], background[1], background[2]});
    return std::max({0.0F, darker, static_cast<float>(chroma) - background_chroma});
}

// A pixel further than this from the background (after the light blur) is product.
inline constexpr float PRODUCT_DISTANCE = 18.0F;

// True for a distance, as product_distances gives it, beyond PRODUCT_DISTANCE.
inline bool stands_out(std::uint8_t distance) {
    return static_cast<float>(distance) > PRODUCT_DISTANCE;
}

// Maps the pixels of a grid (a view of the measured picture at another scale or place) to the
// measured picture's coordinates: pixel i of a row lies at offset + i x step.
struct AxisMap {
    double offset = 0.0;
    double step = 1.0;
};

// The colour of a photo's plain background at every point, interpolated across the picture
// from its four edges (a Coons patch), so that light falling off towards one side or corner
// is followed. Edges are measured on a band along the border; where the product covers the
// band, the edge's colour is carried over from its neighbours.
class BackgroundModel {
  public:
    // From the blurred picture: none when its border is not mostly plain light background.
    static std::optional<BackgroundModel> from_border(const RgbPixels& blurred);

    int width() const { return static_cast<int>(top_.size()); }
    int height() const { return static_cast<int>(left_.size()); }

    // The colours along one row of a grid that `columns` maps, `columns_count` wide, at the
    // measured picture's row `y`; written into `out`.
    class RowSampler {
      public:
        RowSampler(const BackgroundModel& model, AxisMap columns, int columns_count);
        void row(double y, std::span<Colour> out) const;

      private:
        const BackgroundModel& model_;
        std::vector<Colour> base_;    // the column's part of the colour
        std::vector<Colour> change_;  // how the column's part changes from top to bottom
        std::vector<float> across_;   // how far across the picture the column lies, 0 to 1
    };

  private:
    BackgroundModel() = default;
    Colour top_at(double x) const;
    Colour bottom_at(double x) const;
    Colour left_at(double y) const;
    Colour right_at(double y) const;

    std::vector<Colour> top_, bottom_;  // one colour per column
    std::vector<Colour> left_, right_;  // one colour per row
    Colour top_left_{}, top_right_{}, bottom_left_{}, bottom_right_{};
};

// How far each pixel of a grid is from the background towards product (product_distance,
// up to 255).
std::vector<std::uint8_t> product_distances(const RgbPixels& pixels, const BackgroundModel& model,
                                            AxisMap columns, AxisMap rows);

// Which pixels of a grid are product (1) and which background (0): those further than
// PRODUCT_DISTANCE both after the light blur of the distances (so that noise does not count)
// and as they are (so that the blur does not spread the product onto its surroundings).
std::vector<std::uint8_t> product_mask(const RgbPixels& pixels, const BackgroundModel& model,
                                       AxisMap columns, AxisMap rows);

struct PixelBox {
    int left = 0;
    int top = 0;
    int right = 0;  // one past the last column
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const PixelBox&) const = default;
};

// The box of the product's pixels in a width x height mask of 1 (product) and 0, ignoring
// specks and dust: a row
// or column counts only when enough of its pixels are product, and a group of neighbouring
// counted rows (or columns) only when it holds enough of the product beside the largest
// group. None when nothing counts.
std::optional<PixelBox> product_box(std::span<const std::uint8_t> mask, int width, int height);

}  // namespace quorvel::engine
