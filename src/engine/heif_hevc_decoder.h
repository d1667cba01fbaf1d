#pragma once

// HEVC pictures inside HEIF files are decoded by libde265 through a decoder of our own, which
// libheif prefers to its built-in one. libde265 conceals damage: it decodes what it can, notes
// warnings that libheif never asks for, and leaves the parts of the picture that no slice
// covered as its memory happened to be. Ours fails on any warning or decoding error, and on a
// picture that its slices do not cover; its pictures start from zeros, so that even what no
// check catches comes out the same on every run.

namespace quorvel::engine {

// Makes libheif decode HEVC with the decoder above; once per process, after heif_init.
void register_hevc_decoder();

}  // namespace quorvel::engine
