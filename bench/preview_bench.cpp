// The preview of a large photo: the first drawing (decode scaled on load, then compose), a
// redraw of the same file (a watermark keystroke, another goal), next to decoding the whole
// file and to a full conversion of it.
//
//   QUORVEL_BENCH_PHOTO=/path/to/Elephants_5640x3172.jpg build/bench/preview_bench

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "engine/decode.h"
#include "engine/image.h"
#include "engine/pipeline.h"
#include "ui/preview/preview_compose.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel;

// The photo named by QUORVEL_BENCH_PHOTO, else a synthetic 5640 x 3172 JPEG.
const fs::path& photo() {
    // The lambda runs once, on the first call, and later calls return the same path. It also
    // initialises the engine, since BENCHMARK_MAIN leaves no place for that in main.
    static const fs::path path = [] {
        engine::initialise_engine();
        const char* given = std::getenv("QUORVEL_BENCH_PHOTO");
        // An unset variable and a path that is not a regular file both lead to the synthetic
        // picture.
        if (given != nullptr && fs::is_regular_file(given)) {
            return fs::path(given);
        }
        const fs::path made = fs::temp_directory_path() / "quorvel_preview_bench.jpg";
        // xyz holds each pixel's x in band 0 and its y in band 1. The factors keep the ramps
        // within a byte: 5639 * 0.04 is about 226, 3171 * 0.07 about 222, and 5639 * 0.02 + 60
        // about 173, so the cast clips nothing.
        const vips::VImage xyz = vips::VImage::xyz(5640, 3172);
        ((xyz[0] * 0.04).bandjoin(xyz[1] * 0.07).bandjoin(xyz[0] * 0.02 + 60))
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .jpegsave(made.c_str());
        return made;
    }();
    return path;
}

void BM_DecodeWholeFile(benchmark::State& state) {
    for (auto _ : state) {
        vips::VImage image = engine::load_upright_image(photo()).image.copy_memory();
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_DecodeWholeFile)->Unit(benchmark::kMillisecond);

void BM_FirstPreview(benchmark::State& state) {
    for (auto _ : state) {
        // A new source for each iteration, so that no state carries over and every pass is a first
        // drawing.
        ui::PreviewSource source;
        vips::VImage preview =
            ui::create_preview_image(source.load(photo()), false, {}).copy_memory();
        benchmark::DoNotOptimize(preview);
    }
}
BENCHMARK(BM_FirstPreview)->Unit(benchmark::kMillisecond);

void BM_RedrawWithWatermark(benchmark::State& state) {
    ui::PreviewSource source;
    // Loads the photo before timing, so each load() in the loop is a repeat for a source that has
    // already had this path.
    source.load(photo());
    int keystroke = 0;
    for (auto _ : state) {
        // The text runs from "Shop 0" to "Shop 9" and round again, so consecutive drawings differ.
        // The increment happens here, so the flag below sees the new value: false with "Shop 0",
        // true with "Shop 1".
        const std::string text = "Shop " + std::to_string(keystroke++ % 10);
        vips::VImage preview =
            ui::create_preview_image(source.load(photo()), keystroke % 2 == 0,
                                     {text, quorvel::settings::WatermarkPosition::BottomRight,
                                      quorvel::settings::WatermarkSize::Normal})
                .copy_memory();
        benchmark::DoNotOptimize(preview);
    }
}
BENCHMARK(BM_RedrawWithWatermark)->Unit(benchmark::kMillisecond);

void BM_FullConversion(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path() / "quorvel_preview_bench_out";
    fs::create_directories(folder);
    for (auto _ : state) {
        engine::ConversionArgs args;
        args.input_path = photo();
        args.output_folder = folder;
        args.output.output_format = settings::OutputFormat::Jpg;
        args.output_stem = "bench";
        const fs::path written = engine::convert_single_image(args);
        // Deleting the result is kept off the clock, and it frees the fixed name "bench" for the
        // next iteration.
        state.PauseTiming();
        fs::remove(written);
        state.ResumeTiming();
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_FullConversion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
