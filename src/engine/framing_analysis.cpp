/*
 * Works out what colour the plain background would have at each point of a picture and marks the
 * pixels that depart from it. The background is modelled from the border of a blurred picture: a
 * straight line of colours is fitted along each edge, and the four lines are blended across the
 * interior. Distances from that blend become a 0-or-1 mask, and the mask becomes the product's box
 * through row and column counts. The model has to exist before distances or a mask can be made. A
 * picture without a plain border gives no model, and a mask without enough product gives no box.
 */
#include "engine/framing_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <glib.h>

namespace quorvel::engine {

namespace {

// The border band whose colours describe the background: this share of the shorter side.
constexpr double BORDER_BAND_SHARE = 0.03;
// A border pixel that may be background is light and nearly grey: white sweeps, light tables
// and paper under warm or cool light.
constexpr float LIGHT_LUMA = 160.0F;
constexpr float NEUTRAL_CHROMA = 40.0F;
// Plain: the blurred border pixel is this close to its edge's colour in every channel...
constexpr float BORDER_TOLERANCE = 24.0F;
// ... for at least this share of the band; a product touching one edge leaves well above it.
constexpr double PLAIN_BORDER_SHARE = 0.6;

// The line along an edge is fitted again without what lies this far below it, a few times.
constexpr float EDGE_FIT_BELOW = 4.0F;
constexpr int EDGE_FIT_ROUNDS = 6;

// A row counts towards the box when this share of its pixels (at least two) is product...
constexpr double MIN_LINE_SHARE = 0.004;
// ... and a group of neighbouring counted rows when it holds this share of the largest group.
constexpr double MIN_PART_SHARE = 0.02;

// The weights add up to 1, so the result stays on the 0 to 255 scale of the channels and can be
// compared with LIGHT_LUMA directly.
float luma(const std::uint8_t* p) {
    return 0.299F * static_cast<float>(p[0]) + 0.587F * static_cast<float>(p[1]) +
           0.114F * static_cast<float>(p[2]);
}

// Uses the same weights as luma, but takes fractional colours, such as means and fitted values.
float luma_of(const Colour& colour) {
    return 0.299F * colour[0] + 0.587F * colour[1] + 0.114F * colour[2];
}

// Zero for any grey, whatever its brightness; (250, 240, 225) gives 25.
float chroma(const std::uint8_t* p) {
    return static_cast<float>(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
}

// Both limits are inclusive and both must hold: (200, 190, 150) is light enough with a luma of
// about 188, but its chroma of 50 rules it out.
bool light_and_neutral(const std::uint8_t* p) {
    return luma(p) >= LIGHT_LUMA && chroma(p) <= NEUTRAL_CHROMA;
}

// The sign is dropped, so a pixel brighter than the expected colour counts as different too.
// product_distances works otherwise: there, being brighter adds nothing.
float max_difference(const std::uint8_t* p, const Colour& colour) {
    float largest = 0.0F;
    for (std::size_t c = 0; c < 3; ++c) {
        largest = std::max(largest, std::fabs(static_cast<float>(p[c]) - colour[c]));
    }
    return largest;
}

// A weight of 0 gives a and a weight of 1 gives b. The weight is not clamped here, so callers keep
// it between the two.
Colour mix(const Colour& a, const Colour& b, float weight_b) {
    Colour out{};
    for (std::size_t c = 0; c < 3; ++c) {
        out[c] = a[c] + (b[c] - a[c]) * weight_b;
    }
    return out;
}

// The profile must not be empty, because the size minus one would wrap around. Positions beyond
// either end take the end's colour; position 3.25 takes three quarters of entry 3 and one quarter
// of entry 4.
Colour interpolate(const std::vector<Colour>& profile, double position) {
    const double last = static_cast<double>(profile.size() - 1);
    const double at = std::clamp(position, 0.0, last);
    const auto low = static_cast<std::size_t>(std::floor(at));
    // At the last entry there is no next one to blend with, so the entry is blended with itself.
    const std::size_t high = std::min(low + 1, profile.size() - 1);
    return mix(profile[low], profile[high], static_cast<float>(at - static_cast<double>(low)));
}

// One edge's colours, one per position along it: the mean of the band's background-looking
// pixels across the band, where at least half of them look like background.
using EdgeSamples = std::vector<std::optional<Colour>>;

// Depth counts inwards from the edge, and pixel_at turns position and depth into a pixel, so one
// routine serves all four edges. A position with too few background-looking pixels stays empty
// instead of getting a doubtful colour.
template <typename PixelAt>
EdgeSamples edge_samples(int length, int band, PixelAt pixel_at) {
    EdgeSamples samples(static_cast<std::size_t>(length));
    for (int position = 0; position < length; ++position) {
        Colour sum{};
        int count = 0;
        for (int depth = 0; depth < band; ++depth) {
            const std::uint8_t* p = pixel_at(position, depth);
            if (light_and_neutral(p)) {
                for (std::size_t c = 0; c < 3; ++c) {
                    sum[c] += static_cast<float>(p[c]);
                }
                ++count;
            }
        }
        // A band of 5 needs 3 such pixels. As the band is at least 2 deep, passing this test also
        // means count is not zero in the division below.
        if (count * 2 >= band) {
            for (float& value : sum) {
                value /= static_cast<float>(count);
            }
            samples[static_cast<std::size_t>(position)] = sum;
        }
    }
    return samples;
}

// The position travels with the colour because empty samples and dropped points break the link
// between a point's index and its place on the edge.
struct EdgePoint {
    double position;
    Colour colour;
};

// A straight line of colours along an edge.
struct EdgeLine {
    Colour at_zero{};
    Colour slope{};
    Colour at(double position) const {
        Colour out{};
        for (std::size_t c = 0; c < 3; ++c) {
            out[c] = at_zero[c] + slope[c] * static_cast<float>(position);
        }
        return out;
    }
};

// The least-squares line through the points, channel by channel.
EdgeLine fit_line(const std::vector<EdgePoint>& points) {
    double mean_x = 0;
    std::array<double, 3> mean_y{};
    for (const EdgePoint& point : points) {
        mean_x += point.position;
        for (std::size_t c = 0; c < 3; ++c) {
            mean_y[c] += point.colour[c];
        }
    }
    const auto count = static_cast<double>(points.size());
    mean_x /= count;
    for (double& value : mean_y) {
        value /= count;
    }
    double spread = 0;
    std::array<double, 3> covariance{};
    for (const EdgePoint& point : points) {
        const double dx = point.position - mean_x;
        spread += dx * dx;
        for (std::size_t c = 0; c < 3; ++c) {
            covariance[c] += dx * (point.colour[c] - mean_y[c]);
        }
    }
    EdgeLine line;
    for (std::size_t c = 0; c < 3; ++c) {
        // Spread is zero when there is a single point; the line is then flat at that point's
        // colour instead of dividing by zero.
        const double slope = spread > 0 ? covariance[c] / spread : 0.0;
        line.slope[c] = static_cast<float>(slope);
        line.at_zero[c] = static_cast<float>(mean_y[c] - slope * mean_x);
    }
    return line;
}

// The edge's colour everywhere: a straight line along the edge through its measured colours,
// fitted to the brighter ones. A product that reaches the edge is darker than the sweep (or
// no different from it), so each round drops what lies clearly below the line, until the line
// runs through the background alone. None when nothing along the edge was measured.
std::optional<std::vector<Colour>> edge_profile(const EdgeSamples& samples) {
    std::vector<EdgePoint> kept;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i]) {
            kept.push_back({static_cast<double>(i), *samples[i]});
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    EdgeLine line = fit_line(kept);
    for (int round = 0; round < EDGE_FIT_ROUNDS; ++round) {
        std::vector<EdgePoint> brighter;
        for (const EdgePoint& point : kept) {
            // The test is one-sided: where the line has a luma of 240, a point at 235 is dropped,
            // while one far above the line stays and pulls the next fit upwards.
            if (luma_of(point.colour) >= luma_of(line.at(point.position)) - EDGE_FIT_BELOW) {
                brighter.push_back(point);
            }
        }
        // If nothing was dropped, another round would give the same line. If everything was
        // dropped, the last fit is kept, because fit_line cannot work on an empty set.
        if (brighter.size() == kept.size() || brighter.empty()) {
            break;
        }
        kept = std::move(brighter);
        line = fit_line(kept);
    }
    // The line is read at every position, so stretches that were empty or dropped get a colour as
    // well. The values are not clamped, and a steep line may leave the 0 to 255 range.
    std::vector<Colour> profile(samples.size());
    for (std::size_t i = 0; i < profile.size(); ++i) {
        profile[i] = line.at(static_cast<double>(i));
    }
    return profile;
}

// The start and end (one past) of the groups of counted lines that hold enough of the product.
std::optional<std::pair<int, int>> counted_span(const std::vector<int>& counts, int line_length) {
    // A line of 900 pixels needs 4 (3.6 rounded up); one of 300 would need 1.2, and the floor of
    // two applies as well.
    const int needed =
        std::max(2, static_cast<int>(std::ceil(MIN_LINE_SHARE * static_cast<double>(line_length))));
    struct Group {
        int start;
        int end;
        long long mass;
    };
    std::vector<Group> groups;
    const int n = static_cast<int>(counts.size());
    for (int i = 0; i < n; ++i) {
        if (counts[static_cast<std::size_t>(i)] < needed) {
            continue;
        }
        // The end is one past the group's last line, so it equals i exactly when the previous line
        // was counted too; otherwise a gap lies between and a new group starts.
        if (groups.empty() || groups.back().end != i) {
            groups.push_back({i, i, 0});
        }
        groups.back().end = i + 1;
        groups.back().mass += counts[static_cast<std::size_t>(i)];
    }
    if (groups.empty()) {
        return std::nullopt;
    }
    long long largest = 0;
    for (const Group& group : groups) {
        largest = std::max(largest, group.mass);
    }
    std::optional<std::pair<int, int>> span;
    for (const Group& group : groups) {
        // With masses of 5000, 60 and 400 the limit is 100, so the group of 60 cannot stretch the
        // span.
        if (static_cast<double>(group.mass) < MIN_PART_SHARE * static_cast<double>(largest)) {
            continue;
        }
        // Groups are in ascending order, so the first one kept fixes the start and each later one
        // moves the end: kept groups 40 to 200 and 230 to 260 give 40 to 260.
        span = span ? std::pair(span->first, group.end) : std::pair(group.start, group.end);
    }
    return span;
}

}  // namespace

// Copies the picture into plain interleaved memory. Other band counts or formats are rejected,
// because the rest of the code steps through the data three bytes per pixel.
RgbPixels rgb_pixels(const vips::VImage& image) {
    if (image.bands() != 3 || image.format() != VIPS_FORMAT_UCHAR) {
        throw std::logic_error("rgb_pixels needs a 3-band 8-bit picture");
    }
    RgbPixels pixels;
    pixels.width = image.width();
    pixels.height = image.height();
    std::size_t size = 0;
    // libvips hands over a buffer that the caller must release with g_free; the smart pointer does
    // so even if the copy below throws.
    const std::unique_ptr<void, decltype(&g_free)> memory(image.write_to_memory(&size), &g_free);
    const auto* bytes = static_cast<const std::uint8_t*>(memory.get());
    pixels.data.assign(bytes, bytes + size);
    return pixels;
}

vips::VImage rgb_image(const RgbPixels& pixels) {
    // The pixels are copied, so the resulting image does not depend on how long the argument
    // lives.
    VipsImage* copied = vips_image_new_from_memory_copy(
        pixels.data.data(), pixels.data.size(), pixels.width, pixels.height, 3, VIPS_FORMAT_UCHAR);
    if (copied == nullptr) {
        throw vips::VError();
    }
    // The VImage takes over the reference from the C call. An image built from bare bytes does not
    // know its colour space, so the copy labels it sRGB without changing any pixel value.
    return vips::VImage(copied).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Blurs with the weights 1, 4, 6, 4, 1 in each direction, repeating the outermost pixels beyond
// the edges so that borders are not darkened. The vector must hold width x height x channels
// values.
std::vector<std::uint8_t> light_blur(const std::vector<std::uint8_t>& values, int width, int height,
                                     int channels) {
    const int w = width;
    const int h = height;
    const auto step = static_cast<std::size_t>(channels);
    const std::size_t row_values = static_cast<std::size_t>(w) * step;
    // Across the rows first, then down the columns; 16 x 16 = 256 is the whole weight. Each
    // row is one run of interleaved values, a pixel's neighbours `channels` values away.
    std::vector<std::uint16_t> across(values.size());
    // The row sums stay undivided, so rounding happens only once, at the end. The largest is 16 x
    // 255 = 4080, which fits in 16 bits.
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* in = values.data() + static_cast<std::size_t>(y) * row_values;
        std::uint16_t* out = across.data() + static_cast<std::size_t>(y) * row_values;
        const auto value = [&](int x, std::size_t c) {
            return static_cast<int>(
                in[static_cast<std::size_t>(std::clamp(x, 0, w - 1)) * step + c]);
        };
        const auto edge = [&](int x) {
            for (std::size_t c = 0; c < step; ++c) {
                out[static_cast<std::size_t>(x) * step + c] = static_cast<std::uint16_t>(
                    value(x - 2, c) + 4 * value(x - 1, c) + 6 * value(x, c) + 4 * value(x + 1, c) +
                    value(x + 2, c));
            }
        };
        for (int x = 0; x < std::min(2, w); ++x) {
            edge(x);
        }
        // Rows of four pixels or fewer are covered by the edge calls alone. The zero skips this
        // loop for them and also avoids the unsigned wrap that the subtraction would give in a
        // one-pixel row.
        const std::size_t end = w > 4 ? row_values - 2 * step : 0;
        for (std::size_t i = 2 * step; i < end; ++i) {
            out[i] = static_cast<std::uint16_t>(in[i - 2 * step] + 4 * in[i - step] + 6 * in[i] +
                                                4 * in[i + step] + in[i + 2 * step]);
        }
        // Starting no lower than column 2 keeps narrow rows from repeating columns that the first
        // edge loop has done.
        for (int x = std::max(2, w - 2); x < w; ++x) {
            edge(x);
        }
    }
    std::vector<std::uint8_t> blurred(values.size());
    for (int y = 0; y < h; ++y) {
        const auto row = [&](int k) {
            return across.data() +
                   static_cast<std::size_t>(std::clamp(y + k, 0, h - 1)) * row_values;
        };
        const std::uint16_t* r0 = row(-2);
        const std::uint16_t* r1 = row(-1);
        const std::uint16_t* r2 = row(0);
        const std::uint16_t* r3 = row(1);
        const std::uint16_t* r4 = row(2);
        std::uint8_t* out = blurred.data() + static_cast<std::size_t>(y) * row_values;
        for (std::size_t i = 0; i < row_values; ++i) {
            const unsigned sum = r0[i] + 4U * r1[i] + 6U * r2[i] + 4U * r3[i] + r4[i];
            // Adding 128 rounds to the nearest value. The largest sum, 255 x 256 = 65280, still
            // comes out as 255, so the narrowing loses nothing.
            out[i] = static_cast<std::uint8_t>((sum + 128U) >> 8U);
        }
    }
    return blurred;
}

RgbPixels light_blur(const RgbPixels& pixels) {
    return {pixels.width, pixels.height, light_blur(pixels.data, pixels.width, pixels.height, 3)};
}

// Expects a picture that is already blurred, so that noise does not upset the border tests. Gives
// no model when the picture is too small, when no edge position could be measured, or when too
// little of the band is plain.
std::optional<BackgroundModel> BackgroundModel::from_border(const RgbPixels& blurred) {
    const int w = blurred.width;
    const int h = blurred.height;
    const int shorter = std::min(w, h);
    // Below 8 a quarter of the shorter side is less than 2, and the clamp for the band would get
    // an upper limit under its lower one, which std::clamp does not allow.
    if (shorter < 8) {
        return std::nullopt;
    }
    // A shorter side of 1000 gives a band of 30; one of 40 gives 1.2, which rounds to 1 and is
    // raised to 2.
    const int band =
        std::clamp(static_cast<int>(std::lround(BORDER_BAND_SHARE * static_cast<double>(shorter))),
                   2, shorter / 4);

    // The order is top, bottom, left, right, and the profiles below are read by the same indices.
    // Corner pixels are sampled for both edges they belong to.
    std::array<EdgeSamples, 4> samples = {
        edge_samples(w, band, [&](int x, int d) { return blurred.at(x, d); }),
        edge_samples(w, band, [&](int x, int d) { return blurred.at(x, h - 1 - d); }),
        edge_samples(h, band, [&](int y, int d) { return blurred.at(d, y); }),
        edge_samples(h, band, [&](int y, int d) { return blurred.at(w - 1 - d, y); }),
    };
    std::array<std::optional<std::vector<Colour>>, 4> profiles;
    Colour sum{};
    int measured = 0;
    for (std::size_t side = 0; side < 4; ++side) {
        profiles[side] = edge_profile(samples[side]);
        for (const std::optional<Colour>& sample : samples[side]) {
            if (sample) {
                for (std::size_t c = 0; c < 3; ++c) {
                    sum[c] += (*sample)[c];
                }
                ++measured;
            }
        }
    }
    if (measured == 0) {
        return std::nullopt;
    }
    // An edge that the product covers from end to end takes the others' mean colour.
    for (float& value : sum) {
        value /= static_cast<float>(measured);
    }
    BackgroundModel model;
    model.top_ = profiles[0].value_or(std::vector<Colour>(static_cast<std::size_t>(w), sum));
    model.bottom_ = profiles[1].value_or(std::vector<Colour>(static_cast<std::size_t>(w), sum));
    model.left_ = profiles[2].value_or(std::vector<Colour>(static_cast<std::size_t>(h), sum));
    model.right_ = profiles[3].value_or(std::vector<Colour>(static_cast<std::size_t>(h), sum));

    // Plain: most of the band is light, grey and close to its edge's colour.
    long long background = 0;
    long long total = 0;
    const auto count = [&](const std::uint8_t* p, const Colour& expected) {
        ++total;
        if (light_and_neutral(p) && max_difference(p, expected) <= BORDER_TOLERANCE) {
            ++background;
        }
    };
    // The top and bottom strips take the corners and the side strips leave them out, so each band
    // pixel is counted once. At 100 x 80 the band is 2, the total is 400 + 304 = 704, and at least
    // 423 pixels must be plain.
    for (int d = 0; d < band; ++d) {
        for (int x = 0; x < w; ++x) {
            count(blurred.at(x, d), model.top_[static_cast<std::size_t>(x)]);
            count(blurred.at(x, h - 1 - d), model.bottom_[static_cast<std::size_t>(x)]);
        }
        for (int y = band; y < h - band; ++y) {
            count(blurred.at(d, y), model.left_[static_cast<std::size_t>(y)]);
            count(blurred.at(w - 1 - d, y), model.right_[static_cast<std::size_t>(y)]);
        }
    }
    if (static_cast<double>(background) < PLAIN_BORDER_SHARE * static_cast<double>(total)) {
        return std::nullopt;
    }

    // Two edges meet in each corner and their fitted lines may disagree there. The blend over the
    // interior needs a single colour per corner, so it takes the middle of both.
    const auto average = [](const Colour& a, const Colour& b) { return mix(a, b, 0.5F); };
    model.top_left_ = average(model.top_.front(), model.left_.front());
    model.top_right_ = average(model.top_.back(), model.right_.front());
    model.bottom_left_ = average(model.bottom_.front(), model.left_.back());
    model.bottom_right_ = average(model.bottom_.back(), model.right_.back());
    return model;
}

Colour BackgroundModel::top_at(double x) const {
    return interpolate(top_, x);
}
Colour BackgroundModel::bottom_at(double x) const {
    return interpolate(bottom_, x);
}
Colour BackgroundModel::left_at(double y) const {
    return interpolate(left_, y);
}
Colour BackgroundModel::right_at(double y) const {
    return interpolate(right_, y);
}

// The interior colour is the top-bottom blend plus the left-right blend, minus the blend of the
// four corners, which would otherwise count twice. The parts that depend on the column alone are
// worked out here once, so that row has little left to do for each pixel.
BackgroundModel::RowSampler::RowSampler(const BackgroundModel& model, AxisMap columns,
                                        int columns_count)
    : model_(model) {
    const auto count = static_cast<std::size_t>(std::max(0, columns_count));
    base_.resize(count);
    change_.resize(count);
    across_.resize(count);
    // The floor of 1 avoids a division by zero in a picture one pixel wide.
    const double last = std::max(1.0, static_cast<double>(model.width() - 1));
    for (std::size_t i = 0; i < count; ++i) {
        // Maps a column of the sampled picture to a position in the model's picture, so the two
        // may differ in scale or origin: with offset 100 and step 2, column 5 reads position 110.
        const double x = columns.offset + static_cast<double>(i) * columns.step;
        const auto u = static_cast<float>(std::clamp(x / last, 0.0, 1.0));
        const Colour top = model.top_at(x);
        const Colour bottom = model.bottom_at(x);
        for (std::size_t c = 0; c < 3; ++c) {
            base_[i][c] =
                top[c] - model.top_left_[c] - u * (model.top_right_[c] - model.top_left_[c]);
            change_[i][c] = bottom[c] - top[c];
        }
        across_[i] = u;
    }
}

// Adds the parts that depend on y to the stored column parts. Where the top line starts at 240 and
// the left one at 236, the corner is 238 and the result there is 240 + 236 - 238 = 238. Results
// are not clamped.
void BackgroundModel::RowSampler::row(double y, std::span<Colour> out) const {
    const double last = std::max(1.0, static_cast<double>(model_.height() - 1));
    const auto v = static_cast<float>(std::clamp(y / last, 0.0, 1.0));
    const Colour left = model_.left_at(y);
    const Colour right = model_.right_at(y);
    Colour row_base{};
    Colour row_across{};
    for (std::size_t c = 0; c < 3; ++c) {
        const float corners = model_.top_left_[c] - model_.top_right_[c] - model_.bottom_left_[c] +
                              model_.bottom_right_[c];
        row_base[c] = left[c] - v * (model_.bottom_left_[c] - model_.top_left_[c]);
        row_across[c] = right[c] - left[c] - v * corners;
    }
    // Writes no further than the shorter of the two lengths; entries of out beyond that keep their
    // old values.
    const std::size_t n = std::min(out.size(), base_.size());
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            out[i][c] = base_[i][c] + row_base[c] + v * change_[i][c] + across_[i] * row_across[c];
        }
    }
}

// A pixel's distance is how much darker it is than expected in its worst channel, or how much more
// colourful, whichever is larger. Against (240, 238, 230), the pixel (255, 240, 200) is 30 darker
// in blue but 45 more colourful, so it gets 45; the brighter (250, 248, 240) gets 0.
std::vector<std::uint8_t> product_distances(const RgbPixels& pixels, const BackgroundModel& model,
                                            AxisMap columns, AxisMap rows) {
    const auto w = static_cast<std::size_t>(pixels.width);
    std::vector<std::uint8_t> distances(w * static_cast<std::size_t>(pixels.height));
    const BackgroundModel::RowSampler sampler(model, columns, pixels.width);
    std::vector<Colour> expected(w);
    std::vector<float> expected_chroma(w);
    for (int y = 0; y < pixels.height; ++y) {
        sampler.row(rows.offset + y * rows.step, expected);
        for (std::size_t x = 0; x < w; ++x) {
            const Colour& e = expected[x];
            expected_chroma[x] =
                std::max(e[0], std::max(e[1], e[2])) - std::min(e[0], std::min(e[1], e[2]));
        }
        // product_distance, written out so that the compiler keeps it in registers.
        const std::uint8_t* p = pixels.at(0, y);
        std::uint8_t* out = distances.data() + static_cast<std::size_t>(y) * w;
        for (std::size_t x = 0; x < w; ++x, p += 3) {
            const auto r = static_cast<float>(p[0]);
            const auto g = static_cast<float>(p[1]);
            const auto b = static_cast<float>(p[2]);
            const Colour& e = expected[x];
            const float darker = std::max(e[0] - r, std::max(e[1] - g, e[2] - b));
            const float colourful =
                std::max(r, std::max(g, b)) - std::min(r, std::min(g, b)) - expected_chroma[x];
            // Limiting to 0 to 255 comes before the conversion, because converting a float outside
            // the target's range is undefined. The fraction is cut off, not rounded.
            const float distance = std::min(255.0F, std::max(0.0F, std::max(darker, colourful)));
            out[x] = static_cast<std::uint8_t>(distance);
        }
    }
    return distances;
}

std::vector<std::uint8_t> product_mask(const RgbPixels& pixels, const BackgroundModel& model,
                                       AxisMap columns, AxisMap rows) {
    std::vector<std::uint8_t> mask = product_distances(pixels, model, columns, rows);
    // The blur has to be taken before the loop, which overwrites the distances with the mask in
    // place.
    const std::vector<std::uint8_t> blurred = light_blur(mask, pixels.width, pixels.height, 1);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        // The blurred test weakens isolated pixels: a lone distance of 100 blurs to 14. The
        // pixel's own test keeps the blur from spreading the mask onto background beside the
        // product.
        mask[i] = stands_out(mask[i]) && stands_out(blurred[i]) ? 1 : 0;
    }
    return mask;
}

// The mask must hold width x height values of 0 or 1, since they are summed as counts. None when
// any of the three passes finds no lines that count.
std::optional<PixelBox> product_box(std::span<const std::uint8_t> mask, int width, int height) {
    const auto line = [&](int y) {
        return mask.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    };
    // Rows over every column, then columns over the rows that count, then the rows again over
    // the columns that count: a speck beside the product takes no part in either.
    const auto rows_within = [&](int left, int right) {
        std::vector<int> counts(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = line(y);
            int count = 0;
            for (int x = left; x < right; ++x) {
                count += row[x];
            }
            counts[static_cast<std::size_t>(y)] = count;
        }
        return counted_span(counts, right - left);
    };
    // Walks row by row and adds to all the column counts at once, which reads the mask in memory
    // order. Only the given rows take part, and their number is the line length for the share.
    const auto columns_within = [&](int top, int bottom) {
        std::vector<int> counts(static_cast<std::size_t>(width));
        for (int y = top; y < bottom; ++y) {
            const std::uint8_t* row = line(y);
            for (int x = 0; x < width; ++x) {
                counts[static_cast<std::size_t>(x)] += row[x];
            }
        }
        return counted_span(counts, bottom - top);
    };
    const std::optional<std::pair<int, int>> first_rows = rows_within(0, width);
    if (!first_rows) {
        return std::nullopt;
    }
    const std::optional<std::pair<int, int>> columns =
        columns_within(first_rows->first, first_rows->second);
    if (!columns) {
        return std::nullopt;
    }
    // The narrower span also lowers the count needed: over 1000 columns a row needs 4 product
    // pixels, over 400 it needs 2, so a tip 3 pixels wide that the first pass skipped now counts.
    const std::optional<std::pair<int, int>> rows = rows_within(columns->first, columns->second);
    if (!rows) {
        return std::nullopt;
    }
    // The last two values are one past the final column and row, so subtracting the first two
    // gives width and height directly.
    return PixelBox{columns->first, rows->first, columns->second, rows->second};
}

}  // namespace quorvel::engine
