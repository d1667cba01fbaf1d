#include "engine/orientation.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/picture_memory.h"

namespace quorvel::engine {

namespace {

// Source pixel of output pixel (x, y) in a picture of width x height pixels:
// (ax x + bx y + cx, ay x + by y + cy).
struct Mapping {
    int ax, bx, cx, ay, by, cy;
};

Mapping mapping_for(int orientation, int width, int height) {
    const int w = width - 1;
    const int h = height - 1;
    switch (orientation) {
        case 2:
            return {-1, 0, w, 0, 1, 0};
        case 3:
            return {-1, 0, w, 0, -1, h};
        case 4:
            return {1, 0, 0, 0, -1, h};
        case 5:
            return {0, 1, 0, 1, 0, 0};
        case 6:
            return {0, 1, 0, -1, 0, h};
        case 7:
            return {0, -1, w, -1, 0, h};
        default:  // 8
            return {0, -1, w, 1, 0, 0};
    }
}

// Squares of this many pixels a side: the source rows a block reads stay in the cache while
// it is written, whichever way the source is walked.
constexpr int BLOCK = 32;
// Rows computed at a time when the rows of a picture are computed on the calling thread.
constexpr int STRIP_ROWS = 64;

// Copies the output rectangle `area` from the source rows that `rows` holds: its first row is
// source row `rows_top`, one row every `row_bytes`.
template <std::size_t PixelBytes>
void rearrange(const Mapping& m, const unsigned char* rows, int rows_top, std::ptrdiff_t row_bytes,
               const VipsRect& area, unsigned char* out, std::size_t out_line,
               std::size_t pixel_bytes) {
    const std::size_t bytes = PixelBytes != 0 ? PixelBytes : pixel_bytes;
    const auto pixel = static_cast<std::ptrdiff_t>(bytes);
    const std::ptrdiff_t step_x = m.ay * row_bytes + m.ax * pixel;
    const auto source = [&](int x, int y) {
        return rows +
               static_cast<std::ptrdiff_t>(m.ay * x + m.by * y + m.cy - rows_top) * row_bytes +
               static_cast<std::ptrdiff_t>(m.ax * x + m.bx * y + m.cx) * pixel;
    };
    const int area_right = area.left + area.width;
    const int area_bottom = area.top + area.height;
    for (int top = area.top; top < area_bottom; top += BLOCK) {
        const int bottom = std::min(area_bottom, top + BLOCK);
        for (int left = area.left; left < area_right; left += BLOCK) {
            const int right = std::min(area_right, left + BLOCK);
            for (int y = top; y < bottom; ++y) {
                const unsigned char* from = source(left, y);
                unsigned char* to = out + out_line * static_cast<std::size_t>(y) +
                                    bytes * static_cast<std::size_t>(left);
                for (int x = left; x < right; ++x) {
                    std::memcpy(to, from, bytes);
                    to += bytes;
                    from += step_x;
                }
            }
        }
    }
}

using Rearrange = void (*)(const Mapping&, const unsigned char*, int, std::ptrdiff_t,
                           const VipsRect&, unsigned char*, std::size_t, std::size_t);

Rearrange rearrange_for(std::size_t pixel_bytes) {
    switch (pixel_bytes) {
        case 1:
            return rearrange<1>;
        case 2:
            return rearrange<2>;
        case 3:
            return rearrange<3>;
        case 4:
            return rearrange<4>;
        case 6:
            return rearrange<6>;
        case 8:
            return rearrange<8>;
        default:
            return rearrange<0>;
    }
}

struct Turn {
    Mapping mapping;
    bool swaps;
    int source_height;
    VipsImage* out;
    Rearrange rearrange;
    std::size_t pixel_bytes;

    // The output pixels that come from source rows top .. top + rows - 1.
    VipsRect area_from_rows(int top, int rows) const {
        const int first = mapping.ay + mapping.by > 0 ? top : source_height - top - rows;
        if (swaps) {
            return {first, 0, rows, out->Ysize};
        }
        return {0, first, out->Xsize, rows};
    }

    void copy_rows(const unsigned char* rows, int top, int count, std::ptrdiff_t row_bytes) const {
        rearrange(mapping, rows, top, row_bytes, area_from_rows(top, count),
                  static_cast<unsigned char*>(VIPS_IMAGE_ADDR(out, 0, 0)),
                  VIPS_IMAGE_SIZEOF_LINE(out), pixel_bytes);
    }
};

// Called by libvips with the source's rows in order, as they are computed.
int turn_rows(VipsRegion* region, VipsRect* area, void* turn) {
    static_cast<const Turn*>(turn)->copy_rows(
        static_cast<const unsigned char*>(
            static_cast<void*>(VIPS_REGION_ADDR(region, 0, area->top))),
        area->top, area->height, static_cast<std::ptrdiff_t>(VIPS_REGION_LSKIP(region)));
    return 0;
}

}  // namespace

vips::VImage turned_upright(const vips::VImage& picture, int orientation) {
    if (orientation < 2 || orientation > 8) {
        return picture;
    }
    const bool swaps = orientation >= 5;
    vips::VImage layout = picture;
    if (swaps) {
        layout = picture.copy(vips::VImage::option()
                                  ->set("width", picture.height())
                                  ->set("height", picture.width())
                                  ->set("xres", picture.yres())
                                  ->set("yres", picture.xres()));
    }
    vips::VImage out = new_picture_like(layout);
    out.remove(VIPS_META_ORIENTATION);
    out.remove(VIPS_META_SEQUENTIAL);
    const std::size_t pixel_bytes = VIPS_IMAGE_SIZEOF_PEL(picture.get_image());
    const Turn turn{mapping_for(orientation, picture.width(), picture.height()),
                    swaps,
                    picture.height(),
                    out.get_image(),
                    rearrange_for(pixel_bytes),
                    pixel_bytes};
    VipsImage* source = picture.get_image();
    if (is_in_memory(picture)) {
        turn.copy_rows(static_cast<const unsigned char*>(VIPS_IMAGE_ADDR(source, 0, 0)), 0,
                       picture.height(),
                       static_cast<std::ptrdiff_t>(VIPS_IMAGE_SIZEOF_LINE(source)));
    } else if (vips_image_get_concurrency(source, vips_concurrency_get()) <= 1) {
        // A picture computed on the way (a reduced one) with one thread to do it: computed
        // here, strip by strip, without handing each strip between threads.
        VipsRegion* region = vips_region_new(source);
        for (int top = 0; top < picture.height(); top += STRIP_ROWS) {
            VipsRect strip{0, top, picture.width(), std::min(STRIP_ROWS, picture.height() - top)};
            if (vips_region_prepare(region, &strip) != 0) {
                g_object_unref(region);
                throw vips::VError();
            }
            turn.copy_rows(static_cast<const unsigned char*>(
                               static_cast<void*>(VIPS_REGION_ADDR(region, 0, top))),
                           top, strip.height,
                           static_cast<std::ptrdiff_t>(VIPS_REGION_LSKIP(region)));
        }
        g_object_unref(region);
    } else if (vips_sink_disc(source, turn_rows, const_cast<Turn*>(&turn)) != 0) {
        // With more threads, libvips computes the rows and hands them here in order.
        throw vips::VError();
    }
    return out;
}

vips::VImage transposed(const vips::VImage& picture) {
    return turned_upright(picture, 5);
}

}  // namespace quorvel::engine
