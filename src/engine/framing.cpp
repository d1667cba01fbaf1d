#include "engine/framing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "base/numbers.h"
#include "engine/framing_analysis.h"
#include "engine/image.h"
#include "engine/square.h"

namespace quorvel::engine {

namespace {

using vips::VImage;

// The whole photo is measured at this size on its longer side, and the product's surroundings
// once more at up to FINE_SIDE, so that the product's box is within a few tenths of a percent
// even when the product is small in the photo.
constexpr int ANALYSIS_SIDE = 512;
constexpr int FINE_SIDE = 768;
// The border ring that the border's whiteness is judged by: this share of the side.
constexpr double BORDER_RING_SHARE = 0.01;
// Isolated specks are dust, whitened with the background: those up to this share of the side
// across, or up to this share of the largest group's area (the product).
constexpr double DUST_SHARE = 0.012;
constexpr double DUST_PART_SHARE = 0.001;
// On the square, a pixel is the product's when it is at least this far below pure white in
// some channel: the soft edge's last traces of noise next to the product are not.
constexpr int PRODUCT_SHADE = 6;
// The soft edge: a pixel within EDGE_REACH of the whitened background shows partly product,
// partly background. It keeps the share that is product, judged by how far it is from the
// background against the most that its neighbours are (the product's own contrast), and the
// rest becomes white: the rim of background colour goes, and no grey halo or hard cut shows.
// Up to EDGE_NOISE, not standing out as product on its own, it is background; from EDGE_FULL
// of the neighbours' contrast it is product.
constexpr int EDGE_REACH = 2;
constexpr float EDGE_NOISE = PRODUCT_DISTANCE;
constexpr float EDGE_FULL = 0.85F;

struct Region {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// A box in the picture's pixels, edges between pixels.
struct Box {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// The picture as opaque 8-bit sRGB: colours as the rest of the pipeline makes them for the
// web, transparency on white.
VImage opaque_rgb(const VImage& picture) {
    VImage out = to_web_colour(picture);
    if (out.has_alpha()) {
        out = on_white(out);
        if (out.has_alpha()) {
            out = without_alpha(out);
        }
    }
    if (out.bands() < 3) {
        out = out.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    return out.format() == VIPS_FORMAT_UCHAR ? out : out.cast(VIPS_FORMAT_UCHAR);
}

// A region of the picture resized to width x height, as opaque sRGB pixels. Resized first and
// turned into sRGB afterwards, as the pipeline does.
RgbPixels region_pixels(const VImage& picture, const Region& region, int width, int height) {
    VImage part = picture;
    if (region.left != 0 || region.top != 0 || region.width != picture.width() ||
        region.height != picture.height()) {
        part = picture.extract_area(region.left, region.top, region.width, region.height);
    }
    return rgb_pixels(opaque_rgb(resize_exact(part, width, height)));
}

// The same for measuring, as the mean of the pixels that each new pixel covers (a box
// filter, which averages the noise away too). A picture of 8-bit colour in memory, as photos
// are decoded, is averaged here, and only the small result turned into sRGB; any other
// picture goes through libvips.
RgbPixels measured_pixels(const VImage& picture, const Region& region, int width, int height) {
    if (picture.format() != VIPS_FORMAT_UCHAR || picture.bands() != 3 ||
        picture.interpretation() != VIPS_INTERPRETATION_sRGB) {
        return region_pixels(picture, region, width, height);
    }
    const VImage memory = picture.copy_memory();
    const auto* data = static_cast<const std::uint8_t*>(memory.data());
    const auto stride = static_cast<std::size_t>(memory.width()) * 3;
    const auto edges = [](int start, int length, int cells) {
        std::vector<int> at(static_cast<std::size_t>(cells) + 1);
        for (int i = 0; i <= cells; ++i) {
            at[static_cast<std::size_t>(i)] =
                start + static_cast<int>(static_cast<long long>(i) * length / cells);
        }
        return at;
    };
    const std::vector<int> columns = edges(region.left, region.width, width);
    const std::vector<int> rows = edges(region.top, region.height, height);
    RgbPixels reduced{width, height,
                      std::vector<std::uint8_t>(static_cast<std::size_t>(width) *
                                                static_cast<std::size_t>(height) * 3)};
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0U);
        const int top = rows[static_cast<std::size_t>(y)];
        const int bottom = std::max(top + 1, rows[static_cast<std::size_t>(y) + 1]);
        for (int source_y = top; source_y < bottom; ++source_y) {
            const std::uint8_t* line = data + static_cast<std::size_t>(source_y) * stride;
            for (int x = 0; x < width; ++x) {
                const int left = columns[static_cast<std::size_t>(x)];
                const int right = std::max(left + 1, columns[static_cast<std::size_t>(x) + 1]);
                std::uint32_t* sum = sums.data() + static_cast<std::size_t>(x) * 3;
                for (int source_x = left; source_x < right; ++source_x) {
                    const std::uint8_t* p = line + static_cast<std::size_t>(source_x) * 3;
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
            }
        }
        for (int x = 0; x < width; ++x) {
            const int across = std::max(
                1, columns[static_cast<std::size_t>(x) + 1] - columns[static_cast<std::size_t>(x)]);
            const auto count = static_cast<std::uint32_t>(across * (bottom - top));
            for (std::size_t c = 0; c < 3; ++c) {
                reduced.data[reduced.index(x, y) * 3 + c] = static_cast<std::uint8_t>(
                    (sums[static_cast<std::size_t>(x) * 3 + c] + count / 2) / count);
            }
        }
    }
    if (picture.get_typeof(VIPS_META_ICC_NAME) == 0) {
        return reduced;
    }
    // The photo's own colours, with its profile, into sRGB as the pipeline does.
    VImage small = rgb_image(reduced);
    std::size_t length = 0;
    const void* profile = picture.get_blob(VIPS_META_ICC_NAME, &length);
    void* copy = g_malloc(length);
    std::memcpy(copy, profile, length);
    const VipsCallbackFn release = [](void* data, void*) -> int {
        g_free(data);
        return 0;
    };
    small.set(VIPS_META_ICC_NAME, release, copy, length);
    return rgb_pixels(opaque_rgb(small));
}

int scaled(int length, double scale) {
    return static_cast<int>(std::max(1LL, base::round_half_even(length * scale)));
}

// Where the pixels of a grid of `cells` over `length` picture pixels from `start` lie in the
// model's pixels, the whole picture of `whole` pixels being `model_cells` there.
AxisMap model_axis(int start, int length, int cells, int whole, int model_cells) {
    const double cell = static_cast<double>(length) / cells;
    const double to_model = static_cast<double>(model_cells) / whole;
    return {(start + 0.5 * cell) * to_model - 0.5, cell * to_model};
}

// The product's box, in the picture's pixels, measured on `pixels`: a region of the picture
// resized to their size.
std::optional<Box> product_box_of(const RgbPixels& pixels, const Region& region,
                                  const VImage& picture, const BackgroundModel& model) {
    const std::vector<std::uint8_t> mask = product_mask(
        pixels, model,
        model_axis(region.left, region.width, pixels.width, picture.width(), model.width()),
        model_axis(region.top, region.height, pixels.height, picture.height(), model.height()));
    const std::optional<PixelBox> box = product_box(mask, pixels.width, pixels.height);
    if (!box) {
        return std::nullopt;
    }
    const double x_step = static_cast<double>(region.width) / pixels.width;
    const double y_step = static_cast<double>(region.height) / pixels.height;
    return Box{region.left + box->left * x_step, region.top + box->top * y_step,
               region.left + box->right * x_step, region.top + box->bottom * y_step};
}

bool is_white(const std::uint8_t* p) {
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

enum : std::uint8_t { Open, Product, Background };

// Marks as background what of the open pixels the border reaches, side by side only, so that
// the background does not slip between two product pixels that touch at a corner. A span of
// a row at a time: each span is filled whole, and the rows above and below are looked at
// once along it.
void fill_from_border(std::vector<std::uint8_t>& state, int w, int h) {
    struct Seed {
        int x;
        int y;
    };
    const auto at = [w](int x, int y) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
               static_cast<std::size_t>(x);
    };
    std::vector<Seed> seeds;
    for (int x = 0; x < w; ++x) {
        seeds.push_back({x, 0});
        seeds.push_back({x, h - 1});
    }
    for (int y = 0; y < h; ++y) {
        seeds.push_back({0, y});
        seeds.push_back({w - 1, y});
    }
    while (!seeds.empty()) {
        const Seed seed = seeds.back();
        seeds.pop_back();
        if (state[at(seed.x, seed.y)] != Open) {
            continue;
        }
        int left = seed.x;
        int right = seed.x;
        while (left > 0 && state[at(left - 1, seed.y)] == Open) {
            --left;
        }
        while (right + 1 < w && state[at(right + 1, seed.y)] == Open) {
            ++right;
        }
        std::fill(state.begin() + static_cast<std::ptrdiff_t>(at(left, seed.y)),
                  state.begin() + static_cast<std::ptrdiff_t>(at(right, seed.y)) + 1, Background);
        for (const int y : {seed.y - 1, seed.y + 1}) {
            if (y < 0 || y >= h) {
                continue;
            }
            bool in_run = false;
            for (int x = left; x <= right; ++x) {
                const bool open = state[at(x, y)] == Open;
                if (open && !in_run) {
                    seeds.push_back({x, y});
                }
                in_run = open;
            }
        }
    }
}

// A run of pixels along a row that the background did not reach, one of a group of runs
// that touch.
struct Run {
    int y;
    int left;
    int right;  // the last pixel of the run
    std::size_t parent;
    long long area;  // of the group, at its first run: the pixels that stand out as they are
};

// The runs of one row that the background did not reach, appended to `runs`.
void add_runs_of_row(std::vector<Run>& runs, const std::vector<std::uint8_t>& state,
                     const std::vector<std::uint8_t>& distance, int w, int y) {
    const std::size_t offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
    for (int x = 0; x < w;) {
        if (state[offset + static_cast<std::size_t>(x)] == Background) {
            ++x;
            continue;
        }
        Run run{y, x, x, runs.size(), 0};
        for (; x < w && state[offset + static_cast<std::size_t>(x)] != Background; ++x) {
            run.area += stands_out(distance[offset + static_cast<std::size_t>(x)]) ? 1 : 0;
            run.right = x;
        }
        runs.push_back(run);
    }
}

std::size_t group_of(std::vector<Run>& runs, std::size_t i) {
    while (runs[i].parent != i) {
        runs[i].parent = runs[runs[i].parent].parent;
        i = runs[i].parent;
    }
    return i;
}

// Joins each run of a row (from `begin`) to the runs of the row above (from `above_begin` to
// `above_end`, in order) that it touches, side by side or at a corner.
void join_to_row_above(std::vector<Run>& runs, std::size_t begin, std::size_t above_begin,
                       std::size_t above_end) {
    std::size_t above = above_begin;
    for (std::size_t i = begin; i < runs.size(); ++i) {
        while (above < above_end && runs[above].right < runs[i].left - 1) {
            ++above;
        }
        for (std::size_t k = above; k < above_end && runs[k].left <= runs[i].right + 1; ++k) {
            const std::size_t a = group_of(runs, k);
            const std::size_t b = group_of(runs, i);
            if (a != b) {
                runs[b].parent = a;
                runs[a].area += runs[b].area;
            }
        }
    }
}

// Turns into background every group of pixels that the background did not reach (the
// product with whatever it encloses, and specks) of which `dust_area` or fewer, or no more
// than DUST_PART_SHARE of the largest group's, stand out as they are, by more than
// PRODUCT_DISTANCE.
void whiten_dust(std::vector<std::uint8_t>& state, const std::vector<std::uint8_t>& distance, int w,
                 int h, int dust_area) {
    std::vector<Run> runs;
    std::size_t above_begin = 0;
    for (int y = 0; y < h; ++y) {
        const std::size_t begin = runs.size();
        add_runs_of_row(runs, state, distance, w, y);
        join_to_row_above(runs, begin, above_begin, begin);
        above_begin = begin;
    }
    long long largest = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].parent == i) {
            largest = std::max(largest, runs[i].area);
        }
    }
    const auto dust =
        std::max(static_cast<long long>(dust_area),
                 static_cast<long long>(DUST_PART_SHARE * static_cast<double>(largest)));
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (runs[group_of(runs, i)].area <= dust) {
            const auto offset = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(runs[i].y) *
                                                            static_cast<std::size_t>(w));
            std::fill(state.begin() + offset + runs[i].left,
                      state.begin() + offset + runs[i].right + 1, Background);
        }
    }
}

// Marks the pixels within EDGE_REACH of the background, across the rows and then down.
std::vector<std::uint8_t> near_background(const std::vector<std::uint8_t>& state, int w, int h) {
    const auto at = [w](int x, int y) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
               static_cast<std::size_t>(x);
    };
    std::vector<std::uint8_t> across(state.size(), 0);
    for (int y = 0; y < h; ++y) {
        int last = -2 * EDGE_REACH - 1;
        for (int x = 0; x < w + EDGE_REACH; ++x) {
            if (x < w && state[at(x, y)] == Background) {
                last = x;
            }
            // Background within EDGE_REACH on either side of x - EDGE_REACH, found by now.
            const int target = x - EDGE_REACH;
            if (target >= 0 && x - last <= 2 * EDGE_REACH) {
                across[at(target, y)] = 1;
            }
        }
    }
    std::vector<std::uint8_t> near(state.size(), 0);
    for (int x = 0; x < w; ++x) {
        int last = -2 * EDGE_REACH - 1;
        for (int y = 0; y < h + EDGE_REACH; ++y) {
            if (y < h && across[at(x, y)] != 0) {
                last = y;
            }
            const int target = y - EDGE_REACH;
            if (target >= 0 && y - last <= 2 * EDGE_REACH) {
                near[at(x, target)] = 1;
            }
        }
    }
    return near;
}

// Makes the background that is connected to the border of `pixels` pure white, with dust on
// it and a soft edge against the product, and leaves everything else as it is.
void whiten_background(RgbPixels& pixels, const BackgroundModel& model, AxisMap columns,
                       AxisMap rows, int dust_area) {
    const int w = pixels.width;
    const int h = pixels.height;
    const std::vector<std::uint8_t> distance = product_distances(pixels, model, columns, rows);
    // Product where a pixel stands out after the light blur, which noise does not survive.
    std::vector<std::uint8_t> state = light_blur(distance, w, h, 1);
    for (std::uint8_t& value : state) {
        value = stands_out(value) ? Product : Open;
    }
    fill_from_border(state, w, h);
    whiten_dust(state, distance, w, h, dust_area);
    const std::vector<std::uint8_t> near = near_background(state, w, h);

    // The product's contrast beside a pixel: the most that it or a neighbour stands out.
    const auto contrast = [&](int x, int y) {
        std::uint8_t most = 0;
        for (int ny = std::max(0, y - 1); ny <= std::min(h - 1, y + 1); ++ny) {
            for (int nx = std::max(0, x - 1); nx <= std::min(w - 1, x + 1); ++nx) {
                most = std::max(most, distance[pixels.index(nx, ny)]);
            }
        }
        return static_cast<float>(most);
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = pixels.index(x, y);
            std::uint8_t* p = pixels.data.data() + i * 3;
            if (state[i] == Background) {
                p[0] = p[1] = p[2] = 255;
            } else if (near[i] != 0) {
                const auto d = static_cast<float>(distance[i]);
                const float white = d <= EDGE_NOISE
                                        ? 1.0F
                                        : 1.0F - std::min(1.0F, d / (EDGE_FULL * contrast(x, y)));
                for (std::size_t c = 0; c < 3; ++c) {
                    const auto value = static_cast<float>(p[c]);
                    p[c] = static_cast<std::uint8_t>(std::lround(value + white * (255.0F - value)));
                }
            }
        }
    }
}

// What the framed pixels, placed at (left, top) on the square, show: the product's box and
// whether the border ring is white.
FramingFacts measure_framed(const RgbPixels& framed, int left, int top, int side,
                            FramingOutcome outcome) {
    FramingFacts facts;
    facts.outcome = outcome;
    const std::size_t n = framed.data.size() / 3;
    std::vector<std::uint8_t> mask(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* p = framed.data.data() + i * 3;
        mask[i] = std::min({p[0], p[1], p[2]}) < 255 - PRODUCT_SHADE ? 1 : 0;
    }
    if (const std::optional<PixelBox> box = product_box(mask, framed.width, framed.height)) {
        const int box_width = std::min(side, left + box->right) - std::max(0, left + box->left);
        const int box_height = std::min(side, top + box->bottom) - std::max(0, top + box->top);
        facts.fill = static_cast<double>(std::max(box_width, box_height)) / side;
    }
    // The border ring, where it crosses the framed pixels; the rest of the square is white.
    const int ring = border_ring_width(side);
    facts.border_white = true;
    for (int y = 0; y < framed.height && facts.border_white; ++y) {
        const int sy = top + y;
        if (sy < 0 || sy >= side) {
            continue;
        }
        const bool ring_row = sy < ring || sy >= side - ring;
        const int from = std::max(0, -left);
        const int to = std::min(framed.width, side - left);
        for (int x = from; x < to; ++x) {
            const int sx = left + x;
            if (!ring_row && sx >= ring && sx < side - ring) {
                x = std::max(x, side - ring - left - 1);
                continue;
            }
            if (!is_white(framed.at(x, y))) {
                facts.border_white = false;
                break;
            }
        }
    }
    return facts;
}

// The picture as a whole on the white square, as the square canvas puts it there.
FramedPicture padded(const VImage& picture, const FramingRule& rule, FramingOutcome outcome) {
    const double scale =
        std::min({static_cast<double>(rule.side) / picture.width(),
                  static_cast<double>(rule.side) / picture.height(), rule.max_scale});
    const int width = scaled(picture.width(), scale);
    const int height = scaled(picture.height(), scale);
    const VImage fitted = resize_exact(picture, width, height);
    FramedPicture framed;
    framed.image = opaque_rgb(create_square_image(fitted, rule.side, false));
    framed.facts.outcome = outcome;
    framed.facts.fill = static_cast<double>(std::max(width, height)) / rule.side;
    framed.facts.border_white = border_is_white(framed.image, border_ring_width(rule.side));
    return framed;
}

}  // namespace

int border_ring_width(int side) {
    return std::max(1, static_cast<int>(std::floor(side * BORDER_RING_SHARE)));
}

bool border_is_white(const VImage& image, int ring) {
    const int w = image.width();
    const int h = image.height();
    const int across = std::min(ring, w);
    const int down = std::min(ring, h);
    const auto white = [&](int left, int top, int width, int height) {
        return width <= 0 || height <= 0 ||
               image.extract_area(left, top, width, height).min() >= 255;
    };
    return white(0, 0, w, down) && white(0, h - down, w, down) && white(0, 0, across, h) &&
           white(w - across, 0, across, h);
}

FramedPicture frame_product(const VImage& upright, const FramingRule& rule) {
    const int width = upright.width();
    const int height = upright.height();
    VImage picture = on_white(upright);
    if (picture.bands() != upright.bands()) {
        // Put on white once, as the photo is read several times over.
        picture = picture.copy_memory();
    }

    // The whole photo, small: is its background plain, and where is the product?
    const double coarse =
        std::min(1.0, static_cast<double>(ANALYSIS_SIDE) / std::max(width, height));
    const Region whole{0, 0, width, height};
    const RgbPixels overview =
        measured_pixels(picture, whole, scaled(width, coarse), scaled(height, coarse));
    const std::optional<BackgroundModel> model = BackgroundModel::from_border(light_blur(overview));
    if (!model) {
        return padded(picture, rule, FramingOutcome::NoPlainBackground);
    }
    std::optional<Box> box = product_box_of(overview, whole, picture, *model);
    if (!box) {
        return padded(picture, rule, FramingOutcome::NoProduct);
    }

    // The product's surroundings once more, finer.
    if (coarse < 1.0) {
        const double margin = 3.0 * width / model->width();
        const int left = std::max(0, static_cast<int>(std::floor(box->left - margin)));
        const int top = std::max(0, static_cast<int>(std::floor(box->top - margin)));
        const int right = std::min(width, static_cast<int>(std::ceil(box->right + margin)));
        const int bottom = std::min(height, static_cast<int>(std::ceil(box->bottom + margin)));
        const Region around{left, top, right - left, bottom - top};
        const double fine =
            std::min(1.0, static_cast<double>(FINE_SIDE) / std::max(around.width, around.height));
        if (fine > coarse) {
            const RgbPixels pixels = measured_pixels(picture, around, scaled(around.width, fine),
                                                     scaled(around.height, fine));
            if (const std::optional<Box> finer = product_box_of(pixels, around, picture, *model)) {
                box = finer;
            }
        }
    }

    // The product's longer side becomes the fill's share of the square, never with more
    // pixels than the photo has.
    const int side = rule.side;
    const double longer = std::max(box->right - box->left, box->bottom - box->top);
    double scale = rule.fill_percent / 100.0 * side / longer;
    FramingOutcome outcome = FramingOutcome::Framed;
    if (scale > rule.max_scale) {
        scale = rule.max_scale;
        outcome = FramingOutcome::TooFewPixels;
    }

    // What of the photo the square shows, with the product's box in its middle.
    const double centre_x = (box->left + box->right) / 2;
    const double centre_y = (box->top + box->bottom) / 2;
    const double half = side / (2 * scale);
    const int left = std::clamp(static_cast<int>(std::floor(centre_x - half)), 0, width - 1);
    const int top = std::clamp(static_cast<int>(std::floor(centre_y - half)), 0, height - 1);
    const int right = std::clamp(static_cast<int>(std::ceil(centre_x + half)), left + 1, width);
    const int bottom = std::clamp(static_cast<int>(std::ceil(centre_y + half)), top + 1, height);
    const Region shown{left, top, right - left, bottom - top};
    const int shown_width = std::min(side, scaled(shown.width, scale));
    const int shown_height = std::min(side, scaled(shown.height, scale));
    const double x_scale = static_cast<double>(shown_width) / shown.width;
    const double y_scale = static_cast<double>(shown_height) / shown.height;
    const int place_x =
        static_cast<int>(base::round_half_even(side / 2.0 - (centre_x - shown.left) * x_scale));
    const int place_y =
        static_cast<int>(base::round_half_even(side / 2.0 - (centre_y - shown.top) * y_scale));

    RgbPixels framed = region_pixels(picture, shown, shown_width, shown_height);
    const double dust = DUST_SHARE * side;
    whiten_background(framed, *model,
                      model_axis(shown.left, shown.width, shown_width, width, model->width()),
                      model_axis(shown.top, shown.height, shown_height, height, model->height()),
                      std::max(4, static_cast<int>(dust * dust)));

    FramedPicture result;
    result.facts = measure_framed(framed, place_x, place_y, side, outcome);
    result.image =
        solid_image(side, side, {255, 255, 255}).insert(rgb_image(framed), place_x, place_y);
    return result;
}

}  // namespace quorvel::engine
