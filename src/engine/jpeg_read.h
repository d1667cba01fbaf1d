#pragma once

// A JPEG of one Huffman-coded scan read by libjpeg itself rather than through libvips, which
// stops reading at the last block: here the decoder's own position after the last block tells
// whether the scan's data ended there, so a whole picture needs no second pass over its data
// (find_jpeg_damage) to be known whole.

#include <memory>
#include <optional>
#include <span>

#include <vips/vips8>

namespace quorvel::engine {

struct OneScanRead;

// The picture of `content` scaled by libjpeg to 1/shrink (1, 2, 4 or 8), with the fields and
// metadata of `header` (libvips' header of the same file at the same scale), its rows decoded
// as they are asked for, strip after strip from the top, on the asking thread. The pixels are
// libvips' own: the same library with the same settings. Nothing when the picture is no
// single sequential Huffman scan of 8-bit grey, RGB or YCbCr samples, or the header does not
// read as libvips read it.
class OneScanJpeg {
  public:
    static std::optional<OneScanJpeg> open(std::span<const unsigned char> content,
                                           const vips::VImage& header, int shrink);

    const vips::VImage& image() const { return image_; }

    // True once every row has been decoded without a single warning from libjpeg and the data
    // ended with the last block: a marker (or the end of the file) follows it. A decode that
    // warned stops at the strip after the warning, failing it.
    bool read_whole() const;

  private:
    OneScanJpeg(vips::VImage image, const OneScanRead* read)
        : image_(std::move(image)), read_(read) {}

    vips::VImage image_;
    const OneScanRead* read_;  // owned by image_
};

}  // namespace quorvel::engine
