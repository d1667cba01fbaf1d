#pragma once

// The one way an output reaches the disk: complete, under a free name, never over a file.

#include <filesystem>
#include <functional>
#include <vector>

namespace quorvel::engine {

// The complete content of an output file.
using Encoding = std::vector<unsigned char>;

// Called when the chosen output name was taken by the time the file is created; returns the
// next free name. Without one, a taken name fails the write.
using OutputReselector = std::function<std::filesystem::path()>;

// Creates the file exclusively (an existing file is never replaced) and writes the whole
// encoding; a write that fails part-way removes the file again. Returns the path written.
std::filesystem::path write_new_file(const std::filesystem::path& output_path,
                                     const Encoding& encoding,
                                     const OutputReselector& reselect = {});

}  // namespace quorvel::engine
