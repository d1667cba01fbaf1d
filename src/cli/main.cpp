// quorvel-batch: the window's conversion from a terminal, for scripts and benchmarks.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "base/text.h"
#include "batch/conversion_queue.h"
#include "batch/job.h"
#include "batch/output_folder.h"
#include "batch/output_names.h"
#include "batch/worker.h"
#include "cli/arguments.h"
#include "cli/input_files.h"
#include "cli/progress_printer.h"
#include "cli/terminal.h"
#include "cli/terminal_text.h"
#include "engine/image.h"
#include "engine/naming.h"
#include "engine/watermark.h"
#include "settings/catalogue.h"

namespace {

namespace fs = std::filesystem;
namespace settings = quorvel::settings;
namespace engine = quorvel::engine;
namespace base = quorvel::base;
namespace batch = quorvel::batch;
namespace cli = quorvel::cli;

// Scripts tell the outcomes apart by these numbers. An interrupted batch uses none of them:
// run_job then returns 128 plus the signal's number.
constexpr int EXIT_ALL_CONVERTED = 0;
constexpr int EXIT_SOME_FAILED = 1;
// Also returned when the output folder cannot be prepared and when the worker ends with a fatal
// error, so this status alone does not prove that nothing was converted.
constexpr int EXIT_BAD_ARGUMENTS = 2;

// The message may quote what the user typed, so it is escaped before it reaches the terminal.
void report_bad_arguments(const std::string& message) {
    std::cerr << "quorvel-batch: " << cli::escape_control_characters(message) << " (see --help)\n"
              << cli::USAGE << "\n";
}

// The catalogue's name that `value` spells in any letter case; anything else is a bad argument.
std::string_view require_choice(const std::string& value, std::span<const std::string_view> names,
                                const char* what) {
    // Both sides are lowered only for the comparison. The result has the catalogue's own spelling,
    // which the later exact comparisons with CUSTOM_PRESET_NAME and TARGET_CUSTOM rely on.
    const std::string wanted = base::to_lower_ascii(value);
    for (std::string_view name : names) {
        if (base::to_lower_ascii(name) == wanted) {
            return name;
        }
    }
    throw std::invalid_argument(std::string("unknown ") + what + " \"" + value + "\"");
}

// The views refer to the catalogue's characters, not to this vector, so a name that require_choice
// returns stays usable after the temporary list is gone.
std::vector<std::string_view> goal_names() {
    std::vector<std::string_view> names;
    names.reserve(std::size(settings::PRESETS));
    for (const settings::PresetEntry& entry : settings::PRESETS) {
        names.push_back(entry.name);
    }
    return names;
}

std::vector<std::string_view> target_size_names() {
    std::vector<std::string_view> names;
    for (const settings::TargetSizeOption& option : settings::TARGET_SIZE_OPTIONS) {
        names.push_back(option.name);
    }
    return names;
}

int run_job(const batch::ConversionJob& job, std::size_t jobs, cli::ProgressStyle style);

// --max-width or --longest-side, which name the size rule with its number, over the goal's.
void take_size_rule(const cli::Arguments& args, std::string& number, settings::SizeMode& mode) {
    // Both options write the same number and mode, so only one can hold. With neither, both keep
    // what the goal's preset or the defaults gave them.
    if (args.max_width && args.longest_side) {
        throw std::invalid_argument("--max-width and --longest-side exclude each other");
    }
    if (args.max_width) {
        number = *args.max_width;
        mode = settings::SizeMode::MaxWidth;
    } else if (args.longest_side) {
        number = *args.longest_side;
        mode = settings::SizeMode::LongestSide;
    }
}

// The goals of --goal after the first, each a goal with settings of its own, given once.
std::vector<std::string> further_goals_of(const cli::Arguments& args, std::string_view goal) {
    // The names keep the order of the command line. They are compared after require_choice has
    // settled the spelling, so two that differ only in letter case count as the same goal.
    std::vector<std::string> further_goals;
    for (const std::string& further : args.further_goals) {
        const std::string_view name = require_choice(further, goal_names(), "goal");
        // Only further goals are refused here; as the first goal, "Custom" can take its settings
        // from the other options.
        if (name == settings::CUSTOM_PRESET_NAME) {
            throw std::invalid_argument(
                "a further --goal needs settings of its own, which \"Custom\" has not");
        }
        if (name == goal ||
            std::find(further_goals.begin(), further_goals.end(), name) != further_goals.end()) {
            throw std::invalid_argument("--goal \"" + std::string(name) + "\" is given twice");
        }
        further_goals.emplace_back(name);
    }
    return further_goals;
}

// Works in stages: parse, merge the settings, validate them, collect the files, build the job,
// prepare the folder. Each refusal returns before signals are caught and before the worker starts.
int run(const std::vector<std::string>& argv) {
    // A closed standard output (a pipe into `head`) must not end the batch: printing stops,
    // the conversions and the report go on.
    cli::ignore_broken_pipes();
    cli::Arguments args;
    try {
        // The first element is the program's own name and is skipped, so `argv` must hold at least
        // that one.
        args =
            cli::parse_arguments(std::vector<std::string>(argv.begin() + 1, argv.end()), std::cin);
    } catch (const std::invalid_argument& error) {
        report_bad_arguments(error.what());
        return EXIT_BAD_ARGUMENTS;
    }
    // Help and version are answered before the checks for --output and for inputs, so neither has
    // to be given with them.
    if (args.help) {
        cli::print_help(std::cout);
        return EXIT_ALL_CONVERTED;
    }
    if (args.version) {
        std::cout << "quorvel-batch " << settings::APP_VERSION << "\n";
        return EXIT_ALL_CONVERTED;
    }

    // The settings build up in layers: these defaults, then the goal's preset, then the explicit
    // options, each overwriting the one before. The numbers stay text until validate_settings has
    // seen the merged result.
    std::string goal;
    std::vector<std::string> further_goals;
    settings::OutputFormat format = settings::DEFAULT_OUTPUT_FORMAT_CHOICE;
    settings::SizeMode size_mode = settings::DEFAULT_SIZE_MODE_CHOICE;
    std::string max_width = std::to_string(settings::DEFAULT_MAX_WIDTH);
    std::string quality = std::to_string(settings::DEFAULT_QUALITY);
    std::string target(settings::DEFAULT_TARGET_SIZE);
    std::string custom_kb = std::to_string(settings::DEFAULT_CUSTOM_TARGET_KB);
    engine::WatermarkOptions watermark{args.watermark};
    cli::InputFiles inputs;
    try {
        goal = require_choice(args.goal, goal_names(), "goal");
        // A goal without a preset leaves the defaults in place, and so does a preset format that
        // parse_output_format does not know.
        if (const auto preset = settings::find_preset(goal)) {
            format = settings::parse_output_format(preset->format).value_or(format);
            max_width = preset->width;
            size_mode = preset->size_mode;
            quality = preset->quality;
            target = preset->target_size;
        }
        further_goals = further_goals_of(args, goal);
        if (args.format) {
            // The dereference relies on parse_output_format knowing every name in OUTPUT_FORMATS,
            // so a format added to the list must be added to the parser too. The watermark
            // position and size below have the same rule.
            format = *settings::parse_output_format(
                require_choice(*args.format, settings::OUTPUT_FORMATS, "format"));
        }
        // Has to follow the preset, which would otherwise overwrite the number and mode given on
        // the command line.
        take_size_rule(args, max_width, size_mode);
        if (const std::optional<std::string> problem =
                engine::name_pattern_problem(args.name_pattern)) {
            throw std::invalid_argument(*problem);
        }
        quality = args.quality.value_or(quality);
        if (args.target) {
            target = require_choice(*args.target, target_size_names(), "target size");
        }
        // With --custom-kb 300 and no --target, the target becomes Custom even when the preset
        // chose another size. The conflict test therefore asks for args.target: a size that came
        // from the preset was not typed by the user and is no contradiction.
        if (args.custom_kb) {
            // A size of one's own is what --custom-kb says; only another explicit target
            // contradicts it.
            if (args.target && target != settings::TARGET_CUSTOM) {
                throw std::invalid_argument("--custom-kb goes with --target Custom, not \"" +
                                            *args.target + "\"");
            }
            target = settings::TARGET_CUSTOM;
            custom_kb = *args.custom_kb;
        }
        watermark.position = *settings::parse_watermark_position(require_choice(
            args.position, settings::WATERMARK_POSITION_OPTIONS, "watermark position"));
        watermark.size = *settings::parse_watermark_size(
            require_choice(args.size, settings::WATERMARK_SIZE_OPTIONS, "watermark size"));
        if (!args.output) {
            throw std::invalid_argument("--output DIR is required");
        }
        if (args.inputs.empty()) {
            throw std::invalid_argument("no input files given");
        }
    } catch (const std::invalid_argument& error) {
        report_bad_arguments(error.what());
        return EXIT_BAD_ARGUMENTS;
    }

    settings::ValidatedSettings numbers{};
    try {
        // Only the merged values are checked, so a number from the preset that an option has
        // replaced plays no part.
        numbers = settings::validate_settings(max_width, quality, target, custom_kb, size_mode);
    } catch (const settings::ValidationError& error) {
        std::cerr << error.what() << "\n";
        return EXIT_BAD_ARGUMENTS;
    }

    try {
        // Folders are listed only once the options are accepted. The usage text is left out on
        // failure, since the command line itself was well formed.
        inputs = cli::collect_input_files(args.inputs);
    } catch (const std::invalid_argument& error) {
        std::cerr << "quorvel-batch: " << cli::escape_control_characters(error.what()) << "\n";
        return EXIT_BAD_ARGUMENTS;
    }
    // A warning does not stop the batch: a folder without images may stand beside inputs that can
    // be converted.
    for (const std::string& warning : inputs.warnings) {
        std::cerr << "quorvel-batch: " << cli::escape_control_characters(warning) << "\n";
    }
    // Inputs were given, but they can all be folders without a supported image.
    if (inputs.files.empty()) {
        std::cerr << "quorvel-batch: no images to convert\n";
        return EXIT_BAD_ARGUMENTS;
    }

    // args.output has a value here, because its absence was refused above.
    const fs::path output_folder = base::path_from_utf8(base::trim(*args.output));
    // The file list is moved into the job, so `inputs.files` must not be used from here on;
    // run_job takes the count from the job.
    const batch::ConversionJob job = batch::make_conversion_job({
        .selected_files = std::move(inputs.files),
        .output_folder = output_folder,
        .goal_name = goal,
        .output_format = format,
        .numbers = numbers,
        .size_mode = size_mode,
        .filename_prefix = args.prefix,
        .watermark = watermark,
        .further_goal_names = further_goals,
        .name_pattern = args.name_pattern,
        .keep_original_when_smaller = args.keep_original,
    });
    // The pattern was checked on its own earlier; this second check judges it together with the
    // rest of the job.
    if (const std::optional<std::string> refusal = batch::name_pattern_refusal(job)) {
        std::cerr << "quorvel-batch: " << cli::escape_control_characters(*refusal) << "\n";
        return EXIT_BAD_ARGUMENTS;
    }
    // Comes last among the refusals, so that a rejected command line does not get as far as
    // preparing the folder.
    if (const std::optional<std::string> failure = batch::prepare_output_folder(output_folder)) {
        std::cerr << *failure << "\n";
        return EXIT_BAD_ARGUMENTS;
    }

    // Must come before the engine and the worker can start threads: a new thread inherits the
    // blocked signals, which keeps the handler off it.
    cli::catch_interrupts();
    engine::initialise_engine(argv.front().c_str());
    // --quiet wins even on a terminal; the live line is chosen only where standard output takes
    // its escapes.
    cli::ProgressStyle style = cli::ProgressStyle::Lines;
    if (args.quiet) {
        style = cli::ProgressStyle::Quiet;
    } else if (cli::output_is_terminal()) {
        style = cli::ProgressStyle::Live;
    }
    return run_job(job, args.jobs, style);
}

// Runs the batch on the same worker as the window and prints its events as they come.
int run_job(const batch::ConversionJob& job, std::size_t jobs, cli::ProgressStyle style) {
    // The worker holds references to this queue and to the caller's job, so both must outlive it;
    // the join below ensures that.
    batch::ConversionQueue queue;
    std::thread worker(batch::run_conversion_worker, std::cref(job), std::ref(queue),
                       batch::WorkerOptions{.jobs = jobs,
                                            .stop_requested = &cli::interrupt_requested(),
                                            .background_priority = false});
    // Called after the worker has started with the signals blocked, so that this thread is the one
    // to take them. A signal that came in the meantime has waited and is handled now.
    cli::take_interrupts_here();
    cli::ProgressPrinter printer(std::cout, std::cerr, style, job.selected_files.size(),
                                 cli::terminal_columns);
    int status = EXIT_ALL_CONVERTED;
    // Only DoneEvent and FatalErrorEvent end the loop, so the worker must close each batch with
    // one of them; without it wait_pop would go on waiting.
    for (bool finished = false; !finished;) {
        const batch::ConversionEvent event = queue.wait_pop();
        printer.show(event);
        if (const auto* result = std::get_if<batch::DoneEvent>(&event)) {
            // An interruption outranks failed images: SIGINT, number 2, gives 130 and SIGTERM,
            // number 15, gives 143, whatever failed before.
            if (result->interrupted) {
                // What a shell reports for a program that the signal ended: 128 + its number.
                status = 128 + cli::interrupting_signal();
            } else {
                status = result->failed_files.empty() ? EXIT_ALL_CONVERTED : EXIT_SOME_FAILED;
            }
            finished = true;
        } else if (std::holds_alternative<batch::FatalErrorEvent>(event)) {
            status = EXIT_BAD_ARGUMENTS;
            finished = true;
        }
    }
    // The last event can arrive while the worker is still returning, and destroying a thread that
    // was not joined would terminate the program.
    worker.join();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    return run(base::utf8_arguments(argc, argv));
}
