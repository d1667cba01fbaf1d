#pragma once

// Output file names: every output carries "_prepared", and a running number when the plain
// name is taken, so neither inputs nor earlier outputs are ever overwritten.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "settings/catalogue.h"

namespace quorvel::engine {

// ".jpg", ".png" or ".webp".
std::string_view extension_for_format(settings::OutputFormat output_format);

std::string create_safe_filename_prefix(std::string_view value);

std::string build_output_stem(std::string_view original_stem, std::string_view filename_prefix,
                              long long sequence_number);

std::filesystem::path create_unique_output_path(const std::filesystem::path& output_folder,
                                                std::string_view original_stem,
                                                std::string_view extension);

// The input's file name without its last extension, as UTF-8.
std::string input_stem(const std::filesystem::path& input_path);

// The file name that the next output of the image at `first_selected_index` would receive;
// an unknown format is named as a JPG.
std::string compute_next_output_name(std::string_view format_text, std::string_view prefix_text,
                                     std::size_t first_selected_index,
                                     const std::vector<std::filesystem::path>& selected_files,
                                     std::string_view output_folder_text);

}  // namespace quorvel::engine
