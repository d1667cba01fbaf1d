// The predicted result under the preview of a 24-megapixel photo: one rendering and encoding
// of it as a batch makes it, for each goal, with one thread, with the threads the window gives
// a prediction (half the cores) and with every core.
//
//   QUORVEL_BENCH_PHOTO=/path/to/photo_6000x4000.jpg build/bench/preview_prediction_bench

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "batch/job.h"
#include "engine/image.h"
#include "engine/pipeline.h"
#include "settings/catalogue.h"
#include "ui/preview/result_predictor.h"
#include "ui/window/quorvel_app.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

// The photo named by QUORVEL_BENCH_PHOTO, else a synthetic 6000 x 4000 JPEG with grain, so
// that its encodings cost what a photo's do.
const fs::path& photo() {
    static const fs::path path = [] {
        engine::initialise_engine();
        const char* given = std::getenv("QUORVEL_BENCH_PHOTO");
        if (given != nullptr && fs::is_regular_file(given)) {
            return fs::path(given);
        }
        const fs::path made = fs::temp_directory_path() / "quorvel_prediction_bench.jpg";
        const vips::VImage xyz = vips::VImage::xyz(6000, 4000);
        const vips::VImage grain =
            vips::VImage::gaussnoise(6000, 4000, vips::VImage::option()->set("sigma", 12.0));
        ((xyz[0] * 0.04 + grain - 128)
             .bandjoin(xyz[1] * 0.06 + grain - 128)
             .bandjoin(xyz[0] * 0.02 + 60 + grain - 128))
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .jpegsave(made.c_str(), vips::VImage::option()->set("Q", 92));
        return made;
    }();
    return path;
}

// The arguments a batch would give the photo for the goal.
engine::ConversionArgs args_for(const std::string& goal, int threads) {
    const settings::Preset preset = *settings::find_preset(goal);
    const settings::ValidatedSettings numbers =
        settings::validate_settings(preset.width, preset.quality, preset.target_size, "750");
    const batch::ConversionJob job = batch::make_conversion_job({
        .selected_files = {photo()},
        .output_folder = fs::temp_directory_path(),
        .goal_name = goal,
        .output_format = *settings::parse_output_format(preset.format),
        .numbers = numbers,
        .filename_prefix = "",
        .watermark = {},
    });
    engine::ConversionArgs args = batch::conversion_args(job, 1);
    args.available_threads = [threads] { return threads; };
    return args;
}

void BM_Prediction(benchmark::State& state, const std::string& goal) {
    const int threads = static_cast<int>(state.range(0));
    const engine::ConversionArgs args = args_for(goal, threads);
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const ui::Prediction prediction = ui::predict_output(args);
        if (prediction.kind != ui::Prediction::Kind::Encoded) {
            state.SkipWithError("the photo could not be predicted");
            return;
        }
        bytes = prediction.bytes;
    }
    state.counters["output_kb"] = static_cast<double>(bytes) / 1024.0;
}

void thread_counts(benchmark::internal::Benchmark* bench) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bench->Arg(1)->Arg(ui::QuorvelApp::prediction_threads())->Arg(cores);
    bench->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Prediction, marketplace_standard_jpg, std::string("Marketplace Standard"))
    ->Apply(thread_counts);
BENCHMARK_CAPTURE(BM_Prediction, square_listing_jpg, std::string("Square Listing"))
    ->Apply(thread_counts);
BENCHMARK_CAPTURE(BM_Prediction, small_upload_500_kb, std::string("Small Upload / 500 KB"))
    ->Apply(thread_counts);
BENCHMARK_CAPTURE(BM_Prediction, webp_optimized, std::string("WebP Optimized"))
    ->Apply(thread_counts);
BENCHMARK_CAPTURE(BM_Prediction, text_screenshot_png, std::string("Text / Screenshot"))
    ->Apply(thread_counts);

}  // namespace

BENCHMARK_MAIN();
