#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/catalogue.h"

namespace quorvel::cli {

inline constexpr std::string_view USAGE =
    "Usage: quorvel-batch [options] --output DIR [--from-file LIST] [FILE...]";

// The command line as given; values are checked against the catalogue later.
struct Arguments {
    std::string goal = std::string(settings::DEFAULT_PRESET);
    std::optional<std::string> format, max_width, quality, target, custom_kb;
    std::string prefix, watermark;
    std::string position = std::string(settings::DEFAULT_WATERMARK_POSITION);
    std::string size = std::string(settings::DEFAULT_WATERMARK_SIZE);
    std::optional<std::string> output;
    std::size_t jobs = 0;            // images at once; 0 means one per core
    std::vector<std::string> files;  // in the order given, lists read in their place
    bool help = false;
    bool version = false;
    bool quiet = false;
};

// Throws std::invalid_argument with a message for the user. "--from-file -" reads the list
// from `standard_input`.
Arguments parse_arguments(const std::vector<std::string>& words, std::istream& standard_input);

// One path a line; empty lines are skipped. Everything else, blanks included, is part of the
// path, since a file name may hold any byte but a line break.
std::vector<std::string> read_path_list(std::istream& in);

void print_help(std::ostream& out);

}  // namespace quorvel::cli
