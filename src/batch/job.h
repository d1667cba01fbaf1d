#pragma once

// What a batch needs, frozen when it starts, and what its worker tells the window.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/listing_check.h"
#include "engine/output_settings.h"
#include "engine/watermark_options.h"
#include "settings/catalogue.h"

namespace quorvel::engine {
struct ConversionArgs;
}  // namespace quorvel::engine

namespace quorvel::batch {

// One goal of a batch: its name and how its outputs are made.
struct GoalSettings {
    std::string preset_name;
    std::string preset_description;
    engine::OutputSettings output;
};

// A copy of every value the batch uses. The worker gets its own copy and reads nothing else,
// so edits in the window during a batch cannot reach it.
struct ConversionJob {
    std::vector<std::filesystem::path> selected_files;
    std::filesystem::path output_folder;
    std::string preset_name;
    std::string preset_description;
    std::string filename_prefix;    // already made safe for file names
    engine::OutputSettings output;  // the watermark's text already trimmed and cut to length
    // Goals made besides the job's own, each from the same decode of every photo, in this order.
    // With any, every goal's outputs (the job's own goal's too) go into a subfolder of the
    // output folder named after the goal.
    std::vector<GoalSettings> further_goals;
    // The outputs' names made by this pattern (engine/naming.h) instead of the "_prepared"
    // names; empty for those. A pattern without a problem.
    std::string name_pattern;
    // An output whose re-encoding comes out larger than the input is the input itself, without
    // its metadata, where the input already meets the goal as it is (engine/kept_original.h).
    bool keep_original_when_smaller = false;
};

// Every goal of the job, its own first.
std::vector<GoalSettings> goals_of(const ConversionJob& job);

// The values of a batch as they were entered in the window or on the command line.
struct EnteredValues {
    std::vector<std::filesystem::path> selected_files;
    std::filesystem::path output_folder;
    std::string goal_name;
    settings::OutputFormat output_format = settings::DEFAULT_OUTPUT_FORMAT_CHOICE;
    settings::ValidatedSettings numbers{};
    settings::SizeMode size_mode = settings::DEFAULT_SIZE_MODE_CHOICE;
    std::string filename_prefix;
    engine::WatermarkOptions watermark;
    // Goals ticked besides the chosen one; each makes its outputs with its own preset's values.
    std::vector<std::string> further_goal_names = {};
    std::string name_pattern = {};
    bool keep_original_when_smaller = false;
};

// The job of a batch from the values as they were entered: the goal's description and square
// mode follow from its name, the prefix is made safe for file names, and the watermark's text
// is trimmed and cut to its limit. Of the further goals, those with a preset are taken once
// each, in the catalogue's order, without the chosen goal; they share the watermark.
ConversionJob make_conversion_job(EnteredValues entered);

// The values that a goal's preset chooses, with the watermark given; none for a goal without a
// preset.
std::optional<GoalSettings> preset_goal(std::string_view goal_name,
                                        const engine::WatermarkOptions& watermark);

// What the conversion of the image at the 1-based `index` of the job is given; its output stem
// carries the index, so that the numbering follows the list. For the job's own goal and its
// default names, in the output folder (OutputNames in batch/output_names.h gives every goal's
// names and folders).
engine::ConversionArgs conversion_args(const ConversionJob& job, std::size_t index);

struct ProgressStartEvent {
    static constexpr std::string_view type = "progress_start";
    std::size_t index = 0;  // 1-based
    std::size_t total = 0;
    std::string name;  // the input's file name with extension
    std::filesystem::path path;
    settings::OutputFormat format = settings::DEFAULT_OUTPUT_FORMAT_CHOICE;
};

struct ProgressDoneEvent {
    static constexpr std::string_view type = "progress_done";
    std::size_t index = 0;
    std::size_t total = 0;
    double remaining_seconds = 0.0;
    std::size_t converted_count = 0;
    std::size_t failed_count = 0;
    std::string failure = {};  // the message of this image's failure; empty when it converted
};

// The listing check of one converted image, for the summary.
struct CheckedImage {
    std::string input_name;
    engine::ListingCheck check;
};

// What one goal of a batch that makes several made of its images, for the summary.
struct GoalOutcome {
    std::string preset_name;
    engine::OutputSettings output;
    std::filesystem::path output_folder;  // where the goal's outputs went
    std::size_t converted_count = 0;
    std::size_t failed_count = 0;
    std::string before_text;  // the sizes of the goal's converted images and of their outputs
    std::string after_text;
    std::string size_change_text;
};

struct DoneEvent {
    static constexpr std::string_view type = "done";
    std::size_t converted_count = 0;
    std::vector<std::string> failed_files;  // "{input_name}: {message}", in batch order
    std::filesystem::path report_path;
    std::filesystem::path output_folder;
    std::string before_text;
    std::string after_text;
    std::string size_change_text;
    engine::OutputSettings output;             // the job's
    std::vector<CheckedImage> listing_checks;  // of the goals that frame, in batch order
    double conversion_seconds = 0.0;
    bool interrupted = false;  // stopped on request before every image was processed
    // With several goals, what each made, the job's own goal first; empty for one goal. The
    // counts above then count images: converted when every goal's output of it was written.
    std::vector<GoalOutcome> goals = {};
};

struct FatalErrorEvent {
    static constexpr std::string_view type = "fatal_error";
    std::string error;
};

using ConversionEvent =
    std::variant<ProgressStartEvent, ProgressDoneEvent, DoneEvent, FatalErrorEvent>;

}  // namespace quorvel::batch
