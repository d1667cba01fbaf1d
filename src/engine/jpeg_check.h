#pragma once

// Whether a JPEG's compressed image data survived: libjpeg reports a damaged stream only as
// warnings and goes on with flat grey blocks, so each warning is judged by what it costs.

#include <optional>
#include <span>
#include <string>

namespace quorvel::engine {

// Reads the whole compressed stream once (cheaply: scaled to 1/8, no colour conversion) and
// returns the failure message when the picture would come out damaged:
// - the data of a scan ends before its last row of blocks (a marker other than a restart
//   marker, or the end of the file, stops it), or
// - the entropy data is corrupt (a bad Huffman or arithmetic code, a lost restart marker)
//   and no restart marker brings the decoder back in step, so the rest of the scan would be
//   noise, or
// - libjpeg stops with an error, or after 100 warnings as libvips does.
// Damage confined to the last row of blocks or to one restart interval, extraneous bytes
// between segments, odd SOS parameters, unknown Adobe transforms and broken metadata are
// tolerated, as trusted decoders do. Returns nothing when the data is whole.
std::optional<std::string> find_jpeg_damage(std::span<const unsigned char> content);

}  // namespace quorvel::engine
