// quorvel-batch: the window's conversion from a terminal, for scripts and benchmarks.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/conversion_queue.h"
#include "batch/formatting.h"
#include "batch/job.h"
#include "batch/summary.h"
#include "batch/worker.h"
#include "engine/image.h"
#include "engine/naming.h"
#include "settings/catalogue.h"
#include "settings/text.h"

namespace {

namespace fs = std::filesystem;
namespace settings = quorvel::settings;
namespace engine = quorvel::engine;
namespace text = quorvel::text;
namespace batch = quorvel::batch;

constexpr int EXIT_ALL_CONVERTED = 0;
constexpr int EXIT_SOME_FAILED = 1;
constexpr int EXIT_BAD_ARGUMENTS = 2;

void print_help(std::ostream& out) {
    out << "Usage: quorvel-batch [options] --output DIR FILE...\n"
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
           "  --help             show this text\n"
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
    out << "\n\nA report of the batch is written into the output folder.\n"
           "Exit status: 0 when every image was converted, 1 when any failed, 2 for bad\n"
           "arguments or settings, or when the batch stopped on an unexpected error.\n";
}

struct Arguments {
    std::string goal = std::string(settings::DEFAULT_PRESET);
    std::optional<std::string> format, max_width, quality, target, custom_kb;
    std::string prefix, watermark;
    std::string position = std::string(settings::DEFAULT_WATERMARK_POSITION);
    std::string size = std::string(settings::DEFAULT_WATERMARK_SIZE);
    std::optional<std::string> output;
    std::size_t jobs = 0;
    std::vector<std::string> files;
    bool help = false;
};

// Throws std::invalid_argument with a message for the user.
Arguments parse_arguments(int argc, char** argv) {
    Arguments args;
    const std::vector<std::string> words(argv + 1, argv + argc);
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

template <typename Range>
void require_choice(const Range& choices, const std::string& value, const char* what) {
    for (const auto& choice : choices) {
        if (value == choice) {
            return;
        }
    }
    throw std::invalid_argument(std::string("unknown ") + what + " \"" + value + "\"");
}

int run_job(const batch::ConversionJob& job, std::size_t jobs);

int run(int argc, char** argv) {
    Arguments args;
    try {
        args = parse_arguments(argc, argv);
    } catch (const std::invalid_argument& error) {
        std::cerr << "quorvel-batch: " << error.what() << " (see --help)\n";
        return EXIT_BAD_ARGUMENTS;
    }
    if (args.help) {
        print_help(std::cout);
        return EXIT_ALL_CONVERTED;
    }

    std::string format(settings::DEFAULT_OUTPUT_FORMAT);
    std::string max_width = std::to_string(settings::DEFAULT_MAX_WIDTH);
    std::string quality = std::to_string(settings::DEFAULT_QUALITY);
    std::string target(settings::DEFAULT_TARGET_SIZE);
    std::string custom_kb = std::to_string(settings::DEFAULT_CUSTOM_TARGET_KB);
    try {
        if (!settings::is_known_goal(args.goal)) {
            throw std::invalid_argument("unknown goal \"" + args.goal + "\"");
        }
        if (const auto preset = settings::find_preset(args.goal)) {
            format = preset->format;
            max_width = preset->width;
            quality = preset->quality;
            target = preset->target_size;
        }
        if (args.format) {
            format = text::to_upper_ascii(*args.format);
            require_choice(settings::OUTPUT_FORMATS, format, "format");
        }
        max_width = args.max_width.value_or(max_width);
        quality = args.quality.value_or(quality);
        custom_kb = args.custom_kb.value_or(custom_kb);
        if (args.target) {
            target = *args.target;
            bool known = settings::is_target_size_option(target);
            if (!known) {
                throw std::invalid_argument("unknown target size \"" + target + "\"");
            }
        }
        require_choice(settings::WATERMARK_POSITION_OPTIONS, args.position, "watermark position");
        require_choice(settings::WATERMARK_SIZE_OPTIONS, args.size, "watermark size");
        if (!args.output) {
            throw std::invalid_argument("--output DIR is required");
        }
        if (args.files.empty()) {
            throw std::invalid_argument("no input files given");
        }
    } catch (const std::invalid_argument& error) {
        std::cerr << "quorvel-batch: " << error.what() << " (see --help)\n";
        return EXIT_BAD_ARGUMENTS;
    }

    settings::ValidatedSettings numbers{};
    try {
        numbers = settings::validate_settings(max_width, quality, target, custom_kb);
    } catch (const settings::ValidationError& error) {
        std::cerr << error.what() << "\n";
        return EXIT_BAD_ARGUMENTS;
    }

    const fs::path output_folder = text::path_from_utf8(text::trim(*args.output));
    std::error_code error;
    fs::create_directories(output_folder, error);
    if (error || !fs::is_directory(output_folder)) {
        std::cerr << "The output folder could not be created:\n\n"
                  << (error ? error.message() : "Not a directory") << "\n";
        return EXIT_BAD_ARGUMENTS;
    }

    engine::initialise_engine(argv[0]);
    batch::ConversionJob job;
    for (const std::string& file : args.files) {
        job.selected_files.push_back(text::path_from_utf8(file));
    }
    job.output_folder = output_folder;
    job.output_format = format;
    job.preset_name = args.goal;
    job.preset_description = std::string(settings::preset_description_for(args.goal));
    job.square_mode = settings::is_square_mode(args.goal);
    job.max_width = numbers.max_width;
    job.quality = numbers.quality;
    job.target_bytes = numbers.target_bytes;
    job.filename_prefix = engine::create_safe_filename_prefix(args.prefix);
    job.watermark_text =
        text::cut_code_points(text::trim(args.watermark), settings::WATERMARK_LENGTH_LIMIT);
    job.watermark_position = args.position;
    job.watermark_size = args.size;
    return run_job(job, args.jobs);
}

// Runs the batch on the same worker as the window and prints one line per event.
int run_job(const batch::ConversionJob& job, std::size_t jobs) {
    batch::ConversionQueue queue;
    std::thread worker(batch::run_conversion_worker, std::cref(job), std::ref(queue),
                       batch::WorkerOptions{.jobs = jobs});
    int status = EXIT_ALL_CONVERTED;
    std::size_t failed_so_far = 0;
    for (bool finished = false; !finished;) {
        const batch::ConversionEvent event = queue.wait_pop();
        if (const auto* start = std::get_if<batch::ProgressStartEvent>(&event)) {
            std::cout << "[" << start->index << "/" << start->total << "] " << start->name
                      << std::endl;
        } else if (const auto* done = std::get_if<batch::ProgressDoneEvent>(&event)) {
            const bool failed = done->failed_count > failed_so_far;
            failed_so_far = done->failed_count;
            std::cout << "[" << done->index << "/" << done->total << "] "
                      << (failed ? "failed" : "converted");
            if (done->index < done->total) {
                std::cout << ", estimated time left: "
                          << batch::format_estimated_time_left(done->remaining_seconds);
            }
            std::cout << std::endl;
        } else if (const auto* result = std::get_if<batch::DoneEvent>(&event)) {
            for (const std::string& failure : result->failed_files) {
                std::cout << "Failed: " << failure << "\n";
            }
            std::cout << "Report: " << text::path_to_utf8(result->report_path) << "\n"
                      << batch::conversion_status_text(*result) << std::endl;
            status = result->failed_files.empty() ? EXIT_ALL_CONVERTED : EXIT_SOME_FAILED;
            finished = true;
        } else if (const auto* fatal = std::get_if<batch::FatalErrorEvent>(&event)) {
            std::cerr << fatal->error << std::endl;
            status = EXIT_BAD_ARGUMENTS;
            finished = true;
        }
    }
    worker.join();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    return run(argc, argv);
}
