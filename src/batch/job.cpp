#include "batch/job.h"

#include <utility>

#include "engine/naming.h"
#include "engine/pipeline.h"
#include "engine/watermark.h"

namespace quorvel::batch {

ConversionJob make_conversion_job(EnteredValues entered) {
    const std::string_view goal_name = entered.goal_name;
    const engine::WatermarkOptions& watermark = entered.watermark;
    ConversionJob job;
    job.selected_files = std::move(entered.selected_files);
    job.output_folder = std::move(entered.output_folder);
    job.preset_name = std::string(goal_name);
    job.preset_description = std::string(settings::preset_description_for(goal_name));
    job.filename_prefix = engine::create_safe_filename_prefix(entered.filename_prefix);
    job.output = {
        .output_format = entered.output_format,
        .max_width = entered.numbers.max_width,
        .quality = entered.numbers.quality,
        .square_mode = settings::is_square_mode(goal_name),
        .framing = settings::framing_of(goal_name),
        .target_bytes = entered.numbers.target_bytes,
        .watermark = {engine::watermark_text_to_draw(watermark.text), watermark.position,
                      watermark.size},
    };
    return job;
}

engine::ConversionArgs conversion_args(const ConversionJob& job, std::size_t index) {
    engine::ConversionArgs args;
    args.input_path = job.selected_files[index - 1];
    args.output_folder = job.output_folder;
    args.output = job.output;
    // Failed images keep their number, so the numbering follows the list.
    args.output_stem = engine::build_output_stem(
        engine::input_stem(args.input_path), job.filename_prefix, static_cast<long long>(index));
    return args;
}

}  // namespace quorvel::batch
