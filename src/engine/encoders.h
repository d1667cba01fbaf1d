#pragma once

// In-memory encoders for the three output formats and the one way an output reaches disk.

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include <vips/vips8>

namespace quorvel::engine {

// The complete content of an output file.
using Encoding = std::vector<unsigned char>;

// Called when the chosen output name was taken by the time the file is created; returns the
// next free name. Without one, a taken name fails the write.
using OutputReselector = std::function<std::filesystem::path()>;

vips::VImage prepare_for_jpeg(const vips::VImage& image);

Encoding encode_image_bytes(const vips::VImage& image, std::string_view output_format, int quality);

// Creates the file exclusively (an existing file is never replaced) and writes the whole
// encoding; a write that fails part-way removes the file again. Returns the path written.
std::filesystem::path write_new_file(const std::filesystem::path& output_path,
                                     const Encoding& encoding,
                                     const OutputReselector& reselect = {});

std::filesystem::path save_standard_image(const vips::VImage& image,
                                          const std::filesystem::path& output_path,
                                          std::string_view output_format, int quality,
                                          const OutputReselector& reselect = {});

}  // namespace quorvel::engine
