#pragma once

// How far a JPEG or WebP picture is scaled down while it is decoded, when the caller will fit
// it into a box with Lanczos-3 afterwards. Scaling on load is much faster, but its filters
// (JPEG's DCT scaling, WebP's box-like rescaler) are not Lanczos: only a picture that is still
// clearly larger than the box after it comes out the same as a full-size Lanczos-3 resize.

namespace quorvel::engine {

// HEIF pictures (HEVC, AV1) have no scaling on load: they are always decoded whole.
enum class LoadFormat { Jpeg, Png, Webp, Heif };

// A box that a picture is fitted into; 0 leaves that side unbounded.
struct FitBox {
    int width = 0;
    int height = 0;
};

struct LoadShrink {
    int jpeg_shrink = 1;      // 1, 2, 4 or 8: libjpeg's DCT scaling
    double webp_scale = 1.0;  // libwebp's scaled decode, 1 for none
};

// How many times larger than the box of `box_width` x `box_height` (0 = that side unbounded)
// a picture of `width` x `height` is; 1 when it fits.
double box_reduction_factor(double width, double height, int box_width, int box_height);

// What the decoder keeps, at least, as a multiple of the box, so the Lanczos-3 step that
// follows has real work to do. Measured against a full-size decode and Lanczos-3 resize of
// the same picture (PSNR, dB, on detailed landscape cuts): libjpeg's halving (a 4x4 inverse
// DCT, close to a good low-pass filter) scored 37.4 to 38.1 at 1.0 to 1.14 times the box,
// 38.4 at 1.2 and 39.1 or better from 1.25 on, but a detailed 4000 x 3000 phone photo halved
// for 1600 px (1.25 times) only 38.5, and 39.2 from 4032 px (1.26 times): halving keeps at
// least 39 dB from 1.255 times the box on. Its quarter and eighth scales are closer to a
// box filter and need more room: 34.3 to 38.1 at 1.0 to 1.33 times, 38.8 or better from 1.49.
// WebP's rescaler needs more still: a picture of pixel art kept at twice the box scored 35.7,
// at three times 41.
inline constexpr double JPEG_HALF_KEEP_FACTOR = 1.255;
inline constexpr double JPEG_KEEP_FACTOR = 1.5;
inline constexpr double WEBP_KEEP_FACTOR = 3.0;

// `stored_*` is the size as stored (before any EXIF turn), `upright_*` the size the caller
// fits into the box of `box_width` x `box_height` (0 = that side unbounded). A JPEG is scaled
// only by a factor that divides both stored sides: libjpeg's scaled picture drops the last
// partial pixel, and a picture that covers a little less than the whole is resampled a
// fraction of a pixel off, all over (27 to 33 dB on a 4001 x 2155 cut).
LoadShrink choose_load_shrink(LoadFormat format, int stored_width, int stored_height,
                              int upright_width, int upright_height, int box_width, int box_height);

}  // namespace quorvel::engine
