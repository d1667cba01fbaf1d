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
    "Usage: quorvel-batch [options] --output DIR [--from-file LIST] [FILE|FOLDER...]";

// The command line as given; values are checked against the catalogue later.
struct Arguments {
    std::string goal = std::string(settings::DEFAULT_PRESET);
    // The goals of --goal after the first, made beside it from the same decode of each photo.
    std::vector<std::string> further_goals;
    std::optional<std::string> format, max_width, longest_side, quality, target, custom_kb;
    std::string name_pattern;
    bool keep_original = false;
    std::string prefix, watermark;
    std::string position = std::string(settings::DEFAULT_WATERMARK_POSITION);
    std::string size = std::string(settings::DEFAULT_WATERMARK_SIZE);
    std::optional<std::string> output;
    std::size_t jobs = 0;  // images at once; 0 means one per CPU the process may use
    // Files and folders in the order given, the paths of each list in its place.
    std::vector<std::string> inputs;
    bool null_separated = false;  // lists are separated by NUL bytes rather than by lines
    bool help = false;
    bool version = false;
    bool quiet = false;
};

// Reads the words as getopt_long does: "--name=value" or "--name value", a unique start of a
// long name, bundled short options ("-qo DIR"), and "--" before inputs that begin with "-".
// Throws std::invalid_argument with a message for the user. The lists of --from-file are read
// once every option is known, so that --null counts wherever it stands; "-" reads
// `standard_input`.
Arguments parse_arguments(const std::vector<std::string>& words, std::istream& standard_input);

enum class PathListFormat {
    Lines,  // one path a line; a line end may be CR LF, and lines of blanks are skipped
    Null,   // each path ends with a NUL byte, as find -print0 writes them
};

// The paths of a list; empty entries are skipped. Everything else, blanks included, is part of
// a path, since a file name may hold any byte but NUL (and, in a list of lines, a line end).
// A NUL byte in a list of lines is refused with std::invalid_argument, whose message names the
// line; `name` is how the message names the list.
std::vector<std::string> read_path_list(std::istream& in, PathListFormat format,
                                        std::string_view name);

void print_help(std::ostream& out);

}  // namespace quorvel::cli
