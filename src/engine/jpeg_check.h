#pragma once

// Whether a JPEG's picture survived in its compressed data: libjpeg reports a damaged stream
// only as warnings and goes on with flat grey blocks, so the stream is judged by what the
// picture lost, not by which warning came.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace quorvel::engine {

// Reads the whole compressed stream once (cheaply: scaled to 1/8, no colour conversion) and
// returns the failure message when a block of the picture would not come from its own data:
// - the data of a scan ran out before its last block (a marker, or the end of the file,
//   came first), or it is corrupt (a bad Huffman or arithmetic code), or the decoder lost
//   step and had to resynchronise: bytes skipped before a restart marker, or after a scan of
//   a picture of several scans (where it reads on to see whether another follows), or a
//   restart marker out of turn, or
// - a scan that a complete picture needs is missing: a component never coded, or the file
//   ends before the last refinement of a progressive picture, or
// - a scan's header asks for part of the coefficients only (a sequential scan) or for
//   coefficients out of the order of a progression, which shows the header damaged, or
// - the header is not whole (see jpeg_header_is_whole), or
// - libjpeg stops with an error, or after 100 warnings as libvips does.
// What comes after the last block costs nothing: a missing end-of-image marker when every
// scan is complete and, in a picture of one scan, bytes before the marker that are no scan
// data. A decoder that lost step inside the data of one scan finishes its last block early,
// and what follows it, up to the marker, is the rest of the scan: stuffed bytes and restart
// markers, which only scan data holds, tell it apart. Neither do bytes
// after metadata, unknown Adobe transforms or broken metadata. Returns nothing when the
// picture is whole.
std::optional<std::string> find_jpeg_damage(std::span<const unsigned char> content);

// True for a picture of one Huffman-coded scan, whose decoders (libvips'
// among them) stop after its last block and never see what follows it: whether the scan's data
// went on there (find_jpeg_damage) shows only to a check of its own.
bool jpeg_ends_unseen(std::span<const unsigned char> content);

// True when a marker (fill bytes before it aside) or the end of the data stands at byte `at`:
// a decoder of one Huffman-coded scan that stands there after its last block has read all of
// the scan's data.
bool jpeg_data_ends_at(std::span<const unsigned char> content, std::size_t at);

// The part of find_jpeg_damage that no warning reveals, without decoding anything: false when
// - a quantisation table that a component takes (the one in its slot when the component's
//   first scan starts) has an entry of 0, which wipes out what it quantises (every entry
//   must be 1 or more), or
// - bytes are skipped after a segment that says how blocks are decoded (the frame, a table,
//   the restart interval) before the first scan: that segment's length and its content
//   disagree, so it was read short or wrong. Bytes after metadata cost no block.
// A stream too broken to walk is left for the decoder to judge.
bool jpeg_header_is_whole(std::span<const unsigned char> content);

}  // namespace quorvel::engine
