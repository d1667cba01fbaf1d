#include "engine/orientation.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#include "engine/picture_memory.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUORVEL_X86_SIMD 1
#else
#define QUORVEL_X86_SIMD 0
#endif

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

#if QUORVEL_X86_SIMD
// Four pixels from `pixels`, one to each 32-bit lane.
__attribute__((target("ssse3"))) inline __m128i widened(const unsigned char* pixels,
                                                        __m128i widen) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels)), widen);
}

// The source rows and the output memory of one rearrangement of PixelBytes-byte pixels.
template <std::size_t PixelBytes>
struct TurnedArea {
    const Mapping& m;
    const unsigned char* rows;  // source row `rows_top` first, one row every `row_bytes`
    int rows_top;
    std::ptrdiff_t row_bytes;
    unsigned char* out;
    std::size_t out_line;

    const unsigned char* source(int sx, int sy) const {
        return rows + static_cast<std::ptrdiff_t>(sy - rows_top) * row_bytes +
               sx * static_cast<std::ptrdiff_t>(PixelBytes);
    }

    // The output pixels from (x, y) up to, without, (right, bottom), one by one.
    void copy_each(int x, int y, int right, int bottom) const {
        for (int yy = y; yy < bottom; ++yy) {
            for (int xx = x; xx < right; ++xx) {
                std::memcpy(out + out_line * static_cast<std::size_t>(yy) + PixelBytes * xx,
                            source(m.bx * yy + m.cx, m.ay * xx + m.cy), PixelBytes);
            }
        }
    }
};

// The 4 x 4 output pixels at (x, y): four source rows of four pixels from source column
// `first_column` and row `first_row` on are widened to 32-bit lanes, transposed in registers
// and narrowed again.
template <std::size_t PixelBytes>
__attribute__((target("ssse3"), always_inline)) inline void turn_group_4x4(
    const TurnedArea<PixelBytes>& a, int first_column, int first_row, int x, int y, __m128i widen,
    __m128i narrow) {
    const __m128i r0 = widened(a.source(first_column, first_row), widen);
    const __m128i r1 = widened(a.source(first_column, first_row + 1), widen);
    const __m128i r2 = widened(a.source(first_column, first_row + 2), widen);
    const __m128i r3 = widened(a.source(first_column, first_row + 3), widen);
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
    const __m128i t1 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t2 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
    // columns[j]: source column first_column + j, rows first_row .. + 3.
    __m128i columns[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2),
                          _mm_unpacklo_epi64(t1, t3), _mm_unpackhi_epi64(t1, t3)};
    for (int k = 0; k < 4; ++k) {
        __m128i line = columns[a.m.bx > 0 ? k : 3 - k];
        if (a.m.ay < 0) {
            line = _mm_shuffle_epi32(line, 0x1B);  // the rows walked upwards
        }
        unsigned char* to = a.out + a.out_line * static_cast<std::size_t>(y + k) +
                            PixelBytes * static_cast<std::size_t>(x);
        if constexpr (PixelBytes == 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), line);
        } else {
            const __m128i packed = _mm_shuffle_epi8(line, narrow);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), packed);
            const int last = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
            std::memcpy(to + 8, &last, 4);
        }
    }
}

// One block of the output, from (left, top) up to, without, (right, bottom), in groups of 4 x
// 4 pixels. Pixels whose loads would reach past the source's last column, and the groups cut
// by the block's edges, are copied one by one.
template <std::size_t PixelBytes>
__attribute__((target("ssse3"), always_inline)) inline void turn_block_4x4(
    const TurnedArea<PixelBytes>& a, int source_width, int left, int top, int right, int bottom) {
    const Mapping& m = a.m;
    const __m128i widen = PixelBytes == 3
                              ? _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1)
                              : _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // A load takes 16 bytes: with 3-byte pixels, two pixels past the four must exist.
    const int widest_first_column = source_width - (PixelBytes == 3 ? 6 : 4);
    for (int y = top; y < bottom; y += 4) {
        for (int x = left; x < right; x += 4) {
            // Output row y + k comes from source column first_column (+ or -) k, output
            // column x + l from source row first_row (+ or -) l.
            const int first_column = m.bx * (m.bx > 0 ? y : y + 3) + m.cx;
            const int first_row = m.ay * (m.ay > 0 ? x : x + 3) + m.cy;
            if (y + 4 > bottom || x + 4 > right || first_column > widest_first_column) {
                a.copy_each(x, y, std::min(right, x + 4), std::min(bottom, y + 4));
            } else {
                turn_group_4x4(a, first_column, first_row, x, y, widen, narrow);
            }
        }
    }
}

// The quarter turns and diagonal mirrors of 3- and 4-byte pixels, 4 x 4 pixels at a time,
// eight times fewer instructions than a copy per pixel.
template <std::size_t PixelBytes>
__attribute__((target("ssse3"))) void rearrange_turned_4x4(
    const Mapping& m, const unsigned char* rows, int rows_top, std::ptrdiff_t row_bytes,
    int source_width, const VipsRect& area, unsigned char* out, std::size_t out_line) {
    static_assert(PixelBytes == 3 || PixelBytes == 4);
    const TurnedArea<PixelBytes> turned{m, rows, rows_top, row_bytes, out, out_line};
    const int area_right = area.left + area.width;
    const int area_bottom = area.top + area.height;
    for (int top = area.top; top < area_bottom; top += BLOCK) {
        const int bottom = std::min(area_bottom, top + BLOCK);
        for (int left = area.left; left < area_right; left += BLOCK) {
            const int right = std::min(area_right, left + BLOCK);
            turn_block_4x4(turned, source_width, left, top, right, bottom);
        }
    }
}

bool has_ssse3() {
    static const bool supported = __builtin_cpu_supports("ssse3");
    return supported;
}
#endif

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
    int source_width;
    int source_height;
    VipsImage* out;
    Rearrange rearrange;
    std::size_t pixel_bytes;
    // Counts the calls of turn_rows. libvips hands the turn to its writing thread and back
    // through GLib's semaphores, which ThreadSanitizer cannot see; this count carries the
    // same order in the language's own terms: what the caller wrote before the computation
    // is seen by each call, and what the calls wrote is seen by the caller after it.
    mutable std::atomic<int> calls{0};

    // The output pixels that come from source rows top .. top + rows - 1.
    VipsRect area_from_rows(int top, int rows) const {
        const int first = mapping.ay + mapping.by > 0 ? top : source_height - top - rows;
        if (swaps) {
            return {first, 0, rows, out->Ysize};
        }
        return {0, first, out->Xsize, rows};
    }

    void copy_rows(const unsigned char* rows, int top, int count, std::ptrdiff_t row_bytes) const {
        const VipsRect area = area_from_rows(top, count);
        auto* pixels = static_cast<unsigned char*>(VIPS_IMAGE_ADDR(out, 0, 0));
        const std::size_t line = VIPS_IMAGE_SIZEOF_LINE(out);
#if QUORVEL_X86_SIMD
        if (swaps && (pixel_bytes == 3 || pixel_bytes == 4) && has_ssse3()) {
            (pixel_bytes == 3 ? rearrange_turned_4x4<3>
                              : rearrange_turned_4x4<4>)(mapping, rows, top, row_bytes,
                                                         source_width, area, pixels, line);
            return;
        }
#endif
        rearrange(mapping, rows, top, row_bytes, area, pixels, line, pixel_bytes);
    }
};

// Called by libvips with the source's rows in order, as they are computed.
int turn_rows(VipsRegion* region, VipsRect* area, void* data) {
    const auto* turn = static_cast<const Turn*>(data);
    turn->calls.load(std::memory_order_acquire);
    turn->copy_rows(VIPS_REGION_ADDR(region, 0, area->top), area->top, area->height,
                    static_cast<std::ptrdiff_t>(VIPS_REGION_LSKIP(region)));
    turn->calls.fetch_add(1, std::memory_order_release);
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
                    picture.width(),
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
        // here, strip by strip, without handing each strip between threads. The strips are
        // the rows of libvips' own tiles: libvips' reduction gives slightly different rows
        // for requests that begin elsewhere, and the bytes must not depend on the threads.
        int tile_width = 0;
        int strip_rows = 0;
        int buffer_rows = 0;
        vips_get_tile_size(source, &tile_width, &strip_rows, &buffer_rows);
        strip_rows = std::max(1, strip_rows);
        VipsRegion* region = vips_region_new(source);
        for (int top = 0; top < picture.height(); top += strip_rows) {
            VipsRect strip{0, top, picture.width(), std::min(strip_rows, picture.height() - top)};
            if (vips_region_prepare(region, &strip) != 0) {
                g_object_unref(region);
                throw vips::VError();
            }
            turn.copy_rows(VIPS_REGION_ADDR(region, 0, top), top, strip.height,
                           static_cast<std::ptrdiff_t>(VIPS_REGION_LSKIP(region)));
        }
        g_object_unref(region);
    } else {
        // With more threads, libvips computes the rows and hands them here in order.
        turn.calls.store(0, std::memory_order_release);
        const int failed = vips_sink_disc(source, turn_rows, const_cast<Turn*>(&turn));
        turn.calls.load(std::memory_order_acquire);
        if (failed != 0) {
            throw vips::VError();
        }
    }
    return out;
}

vips::VImage transposed(const vips::VImage& picture) {
    return turned_upright(picture, 5);
}

}  // namespace quorvel::engine
