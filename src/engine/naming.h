#pragma once

// Output file names: every output carries "_prepared", and a running number when the plain
// name is taken, so neither inputs nor earlier outputs are ever overwritten.

#include <cstddef>
#include <filesystem>
#include <optional>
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

// A name pattern makes the outputs' names exactly, without "_prepared" and without running
// numbers, for marketplaces that take only names of their own form ("{folder}.{variant}" gives
// “B00EXAMPLE.MAIN.jpg”, “B00EXAMPLE.PT01.jpg”, ...). What its tokens stand for:
struct NameTokens {
    std::string name;      // {name}: the input's stem
    long long number = 1;  // {n}: the image's 1-based place in the batch, at least three digits
    std::string goal;      // {goal}: the goal's name as its folder is named (goal_folder_name)
    std::string folder;    // {folder}: the name of the folder that holds the input
    // {variant}: "MAIN" for the first photo of its folder in the batch, then "PT01", "PT02", ...
    std::string variant;
};

inline constexpr std::string_view NAME_PATTERN_TOKENS[] = {"{name}", "{n}", "{goal}", "{folder}",
                                                           "{variant}"};

// What is wrong with a typed name pattern, in the words the user reads; none for a pattern that
// makes good names, and for one of blanks only, which means no pattern. Besides the tokens a
// pattern holds only what every file system and marketplace takes in a name: ASCII letters,
// digits, "-", "_" and "." (not at its start or end), and it holds {name}, {n} or {variant}, so
// that the photos get names of their own.
std::optional<std::string> name_pattern_problem(std::string_view pattern);

// The stem that a pattern without a problem gives.
std::string expand_name_pattern(std::string_view pattern, const NameTokens& tokens);

// "MAIN" for the first photo of a folder (`place` 0), then "PT01", "PT02", ...
std::string variant_for(std::size_t place);

// A goal's name as a folder's name: characters that a file system refuses in names, and
// control characters, become "-" ("Small Upload / 500 KB" gives “Small Upload - 500 KB”).
std::string goal_folder_name(std::string_view goal_name);

// The input's file name without its last extension, as UTF-8.
std::string input_stem(const std::filesystem::path& input_path);

// The file name that the next output of the image at `first_selected_index` would receive;
// an unknown format is named as a JPG.
std::string compute_next_output_name(std::string_view format_text, std::string_view prefix_text,
                                     std::size_t first_selected_index,
                                     const std::vector<std::filesystem::path>& selected_files,
                                     std::string_view output_folder_text);

}  // namespace quorvel::engine
