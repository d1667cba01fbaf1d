/*
 * Turns the values entered for a batch into the job its worker reads, and derives from that job
 * what single conversions are given. make_conversion_job takes the chosen goal's numbers as
 * entered, while further goals go through preset_goal, which reads the catalogue instead. goals_of
 * joins both kinds into one list, and conversion_args covers the job's own goal only.
 */
#include "batch/job.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "engine/naming.h"
#include "engine/pipeline.h"
#include "engine/watermark.h"

namespace quorvel::batch {

ConversionJob make_conversion_job(EnteredValues entered) {
    // A view into `entered`, so goal_name is copied below and not moved out: the loop over the
    // presets still compares against it.
    const std::string_view goal_name = entered.goal_name;
    const engine::WatermarkOptions& watermark = entered.watermark;
    ConversionJob job;
    job.selected_files = std::move(entered.selected_files);
    job.output_folder = std::move(entered.output_folder);
    job.preset_name = std::string(goal_name);
    job.preset_description = std::string(settings::preset_description_for(goal_name));
    job.filename_prefix = engine::create_safe_filename_prefix(entered.filename_prefix);
    // Format, width, quality and target size are the entered ones, even where they differ from the
    // goal's preset; only square mode and framing are looked up by the goal's name. The watermark
    // is made ready here, and the further goals below reuse it.
    job.output = {
        .output_format = entered.output_format,
        .max_width = entered.numbers.max_width,
        .size_mode = entered.size_mode,
        .quality = entered.numbers.quality,
        .square_mode = settings::is_square_mode(goal_name),
        .framing = settings::framing_of(goal_name),
        .target_bytes = entered.numbers.target_bytes,
        .watermark = {engine::watermark_text_to_draw(watermark.text), watermark.position,
                      watermark.size},
    };
    // Walking the catalogue and not the ticked names gives its order and drops repeats and unknown
    // names: with A and B in the catalogue, ticks of B, A, B give A, B.
    for (const settings::PresetEntry& entry : settings::PRESETS) {
        const bool ticked =
            std::find(entered.further_goal_names.begin(), entered.further_goal_names.end(),
                      entry.name) != entered.further_goal_names.end();
        if (!ticked || entry.name == goal_name) {
            continue;
        }
        if (std::optional<GoalSettings> goal = preset_goal(entry.name, job.output.watermark)) {
            job.further_goals.push_back(*std::move(goal));
        }
    }
    job.name_pattern = base::trim(entered.name_pattern);
    job.keep_original_when_smaller = entered.keep_original_when_smaller;
    return job;
}

std::optional<GoalSettings> preset_goal(std::string_view goal_name,
                                        const engine::WatermarkOptions& watermark) {
    const std::optional<settings::Preset> preset = settings::find_preset(goal_name);
    if (!preset) {
        return std::nullopt;
    }
    // The catalogue's values are valid: the checks only turn them into numbers.
    const settings::ValidatedSettings numbers = settings::validate_settings(
        preset->width, preset->quality, preset->target_size,
        std::to_string(settings::DEFAULT_CUSTOM_TARGET_KB), preset->size_mode);
    GoalSettings goal;
    goal.preset_name = std::string(goal_name);
    goal.preset_description = std::string(preset->description);
    // A format name that cannot be parsed falls back to the default format and does not fail the
    // goal.
    goal.output = {
        .output_format = settings::parse_output_format(preset->format)
                             .value_or(settings::DEFAULT_OUTPUT_FORMAT_CHOICE),
        .max_width = numbers.max_width,
        .size_mode = preset->size_mode,
        .quality = numbers.quality,
        .square_mode = preset->square,
        .framing = preset->framing,
        .target_bytes = numbers.target_bytes,
        .watermark = watermark,
    };
    return goal;
}

std::vector<GoalSettings> goals_of(const ConversionJob& job) {
    std::vector<GoalSettings> goals;
    goals.reserve(1 + job.further_goals.size());
    // The job's own goal must stay at position 0: OutputNames numbers its goals and folders by
    // this order.
    goals.push_back({job.preset_name, job.preset_description, job.output});
    goals.insert(goals.end(), job.further_goals.begin(), job.further_goals.end());
    return goals;
}

engine::ConversionArgs conversion_args(const ConversionJob& job, std::size_t index) {
    engine::ConversionArgs args;
    // Index 1 reads selected_files[0]. Nothing checks the range, so 0 or an index past the list's
    // end must not be passed.
    args.input_path = job.selected_files[index - 1];
    args.output_folder = job.output_folder;
    args.output = job.output;
    // Failed images keep their number, so the numbering follows the list.
    args.output_stem = engine::build_output_stem(
        engine::input_stem(args.input_path), job.filename_prefix, static_cast<long long>(index));
    return args;
}

}  // namespace quorvel::batch
