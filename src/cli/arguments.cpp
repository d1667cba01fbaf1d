#include "cli/arguments.h"

#include <cerrno>
#include <fstream>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <system_error>

namespace quorvel::cli {
namespace {

std::vector<std::string> read_path_list_file(const std::string& source,
                                             std::istream& standard_input) {
    if (source == "-") {
        std::vector<std::string> paths = read_path_list(standard_input);
        if (standard_input.bad()) {
            throw std::invalid_argument("the list could not be read from standard input");
        }
        return paths;
    }
    std::ifstream in(source);
    if (!in) {
        throw std::invalid_argument(
            "the list " + source + " could not be read: " + std::generic_category().message(errno));
    }
    errno = 0;
    std::vector<std::string> paths = read_path_list(in);
    if (in.bad()) {
        throw std::invalid_argument(
            "the list " + source + " could not be read: " + std::generic_category().message(errno));
    }
    return paths;
}

}  // namespace

std::vector<std::string> read_path_list(std::istream& in) {
    std::vector<std::string> paths;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            paths.push_back(std::move(line));
        }
    }
    return paths;
}

Arguments parse_arguments(const std::vector<std::string>& words, std::istream& standard_input) {
    Arguments args;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= words.size()) {
                throw std::invalid_argument("missing value after " + word);
            }
            return words[++i];
        };
        if (word == "--help" || word == "-h") {
            args.help = true;
        } else if (word == "--version") {
            args.version = true;
        } else if (word == "--quiet" || word == "-q") {
            args.quiet = true;
        } else if (word == "--goal") {
            args.goal = value();
        } else if (word == "--format") {
            args.format = value();
        } else if (word == "--max-width") {
            args.max_width = value();
        } else if (word == "--quality") {
            args.quality = value();
        } else if (word == "--target") {
            args.target = value();
        } else if (word == "--custom-kb") {
            args.custom_kb = value();
        } else if (word == "--prefix") {
            args.prefix = value();
        } else if (word == "--watermark") {
            args.watermark = value();
        } else if (word == "--position") {
            args.position = value();
        } else if (word == "--size") {
            args.size = value();
        } else if (word == "--output") {
            args.output = value();
        } else if (word == "--jobs") {
            const std::string count = value();
            const std::optional<std::int64_t> number = settings::read_whole_number(count);
            if (!number || *number < 1 || *number > 1024) {
                throw std::invalid_argument("--jobs takes a number from 1 to 1024, not \"" + count +
                                            "\"");
            }
            args.jobs = static_cast<std::size_t>(*number);
        } else if (word == "--from-file") {
            for (std::string& path : read_path_list_file(value(), standard_input)) {
                args.files.push_back(std::move(path));
            }
        } else if (word == "--") {
            args.files.insert(args.files.end(), words.begin() + static_cast<long>(i) + 1,
                              words.end());
            break;
        } else if (word.starts_with("--")) {
            throw std::invalid_argument("unknown option " + word);
        } else {
            args.files.push_back(word);
        }
    }
    return args;
}

void print_help(std::ostream& out) {
    out << USAGE
        << "\n"
           "\n"
           "Makes upload-ready copies of JPEG, PNG and WebP photos in DIR, the same way the\n"
           "Quorvel window does. Inputs are never changed and existing files are never\n"
           "overwritten.\n"
           "\n"
           "Options:\n"
           "  --goal NAME        start from a goal's settings (default \""
        << settings::DEFAULT_PRESET
        << "\")\n"
           "  --format FORMAT    JPG, PNG or WEBP\n"
           "  --max-width N      maximum width in pixels ("
        << settings::MAX_WIDTH_MIN << " to " << settings::MAX_WIDTH_MAX
        << "); the side of the square\n"
           "  --quality N        JPEG and WebP quality ("
        << settings::QUALITY_MIN << " to " << settings::QUALITY_MAX
        << ")\n"
           "  --target CHOICE    maximum file size per image\n"
           "  --custom-kb N      the size in KB for --target Custom ("
        << settings::CUSTOM_KB_MIN << " to " << settings::CUSTOM_KB_MAX
        << ")\n"
           "  --prefix TEXT      name the outputs TEXT_001, TEXT_002, ... instead of the input "
           "names\n"
           "  --watermark TEXT   stamp a short text on every image\n"
           "  --position POS     where the watermark goes\n"
           "  --size SIZE        how large the watermark is\n"
           "  --output DIR       the output folder (created when missing)\n"
           "  --jobs N           convert N images at the same time (default: one per core)\n"
           "  --from-file LIST   also convert the files named in LIST, one path a line\n"
           "                     (- reads the list from standard input)\n"
           "  -q, --quiet        print only failures and the summary\n"
           "  -h, --help         show this text\n"
           "  --version          show the version\n"
           "\n"
           "Goals:\n";
    for (const settings::PresetEntry& entry : settings::PRESETS) {
        out << "  " << entry.name;
        if (entry.preset) {
            out << ": " << entry.preset->description;
        } else {
            out << ": keeps the other options as given.";
        }
        out << "\n";
    }
    out << "\nTarget sizes:";
    for (const settings::TargetSizeOption& option : settings::TARGET_SIZE_OPTIONS) {
        out << " \"" << option.name << "\"";
    }
    out << "\nWatermark positions:";
    for (std::string_view position : settings::WATERMARK_POSITION_OPTIONS) {
        out << " \"" << position << "\"";
    }
    out << "\nWatermark sizes:";
    for (std::string_view size : settings::WATERMARK_SIZE_OPTIONS) {
        out << " \"" << size << "\"";
    }
    out << "\n\nOn a terminal the progress is one line that is updated in place; otherwise\n"
           "every image gets a line when it starts and when it is done. A report of the\n"
           "batch is written into the output folder.\n"
           "\n"
           "Ctrl+C stops the batch after the images under way: the report of the images\n"
           "processed is written, and no incomplete file is left.\n"
           "\n"
           "Exit status: 0 when every image was converted, 1 when any failed, 2 for bad\n"
           "arguments or settings, or when the batch stopped on an unexpected error, 130\n"
           "when the batch was interrupted.\n";
}

}  // namespace quorvel::cli
