// Where one conversion spends its time, stage by stage and in one process, on real photos:
// decoding (scaled on load as the pipeline does it, and at full size), the exact Lanczos
// resize with the colour conversion, each encoder on the resized picture, and the whole
// conversion. The whole-process comparison with other tools is peers_compare.sh.
//
// usage: pipeline_stages_bench CORPUS_DIR [--benchmark_filter=REGEX ...]
//        (or QUORVEL_BENCH_CORPUS=CORPUS_DIR); e.g. --benchmark_filter='j01|p01'

#include <unistd.h>
#include <algorithm>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include "base/numbers.h"
#include "corpus_argument.h"
#include "engine/decode.h"
#include "engine/encoders.h"
#include "engine/image.h"
#include "engine/pipeline.h"

namespace {

namespace fs = std::filesystem;
namespace base = quorvel::base;
namespace engine = quorvel::engine;

// One width limit serves the scaled decode, the resize stage and the whole conversion, so the
// stage timings all describe the same output size and can be set against the full conversion.
constexpr int MAX_WIDTH = 1600;

// Forces every pixel to be computed, as an encoder would.
vips::VImage materialise(const vips::VImage& image) {
    // libvips images are lazy: an operation only adds a step to a pipeline. copy_memory() runs
    // that pipeline and keeps the pixels in memory; without it a benchmark would time little more
    // than the building of the steps.
    return image.copy_memory();
}

engine::DecodedImage decode(const fs::path& path, bool scaled) {
    engine::DecodeOptions options;
    if (scaled) {
        // Only the width is limited, the height keeps its default. When `scaled` is false the
        // options stay untouched, which gives the full-size decode.
        options.box_width = MAX_WIDTH;
    }
    return engine::load_upright_image(path, options);
}

// The returned picture is still lazy, so callers pass it to materialise() to get the resize and
// the colour conversion done.
vips::VImage resized(const engine::DecodedImage& decoded) {
    int width = decoded.upright_width;
    int height = decoded.upright_height;
    // A picture at or below the limit keeps its upright size and is never enlarged.
    if (width > MAX_WIDTH) {
        const double ratio = static_cast<double>(MAX_WIDTH) / width;
        // 6000 x 4000 gives a ratio of 0.2667 and a height of 1066.67, rounded to 1067. The lower
        // bound matters for very flat pictures: 10000 x 2 gives 0.32, which rounds to 0 and is
        // lifted to 1.
        height = static_cast<int>(std::max(1LL, base::round_half_even(height * ratio)));
        width = MAX_WIDTH;
    }
    return engine::to_web_colour(engine::resize_exact(decoded.image, width, height));
}

// Registers nine benchmarks for one file: two decodes, a resize, and an encode and a conversion
// for each of three formats. Nothing runs here. The lambdas run later from RunSpecifiedBenchmarks,
// after this function has returned, so they capture their values by copy.
void register_file(const fs::path& path, const fs::path& scratch) {
    const std::string name = path.stem().string();
    benchmark::RegisterBenchmark(("decode_scaled/" + name).c_str(), [path](
                                                                        benchmark::State& state) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(materialise(decode(path, true).image));
        }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("decode_full/" + name).c_str(), [path](benchmark::State& state) {
        for (auto _ : state) {
            benchmark::DoNotOptimize(materialise(decode(path, false).image));
        }
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("resize/" + name).c_str(), [path](benchmark::State& state) {
        engine::DecodedImage decoded = decode(path, true);
        // The decode is computed before the loop; otherwise each timed resize would pull its
        // pixels through the decoder again. Only the image is replaced, so the upright size that
        // resized() reads stays as decoded.
        decoded.image = materialise(decoded.image);
        for (auto _ : state) {
            benchmark::DoNotOptimize(materialise(resized(decoded)));
        }
    })->Unit(benchmark::kMillisecond);
    for (const quorvel::settings::OutputFormat format :
         {quorvel::settings::OutputFormat::Jpg, quorvel::settings::OutputFormat::Png,
          quorvel::settings::OutputFormat::Webp}) {
        benchmark::RegisterBenchmark(
            ("encode_" + std::string(quorvel::settings::name_of(format)) + "/" + name).c_str(),
            [path, format](benchmark::State& state) {
                // Decoding, resizing and colour conversion are finished before timing starts,
                // which leaves the encoder alone in the loop.
                const vips::VImage picture = materialise(resized(decode(path, true)));
                const int quality = format == quorvel::settings::OutputFormat::Webp ? 82 : 90;
                std::size_t bytes = 0;
                for (auto _ : state) {
                    // Assigned, not added up, so the counter reports the size of one file however
                    // many iterations run.
                    bytes = engine::encode_image_bytes(picture, format, quality).size();
                }
                state.counters["bytes"] = static_cast<double>(bytes);
            })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            ("convert_" + std::string(quorvel::settings::name_of(format)) + "/" + name).c_str(),
            [path, format, scratch](benchmark::State& state) {
                engine::ConversionArgs args;
                args.input_path = path;
                args.output_folder = scratch;
                args.output.output_format = format;
                args.output.max_width = MAX_WIDTH;
                args.output.quality = format == quorvel::settings::OutputFormat::Webp ? 82 : 90;
                args.output_stem = path.stem().string() + "_prepared";
                for (auto _ : state) {
                    const fs::path written = engine::convert_single_image(args);
                    // The output is deleted with the clock stopped, so each iteration starts with
                    // the name free and the deletion is not charged to the conversion.
                    state.PauseTiming();
                    fs::remove(written);
                    state.ResumeTiming();
                }
            })
            ->Unit(benchmark::kMillisecond);
    }
}

}  // namespace

int main(int argc, char** argv) {
    engine::initialise_engine(argv[0]);
    benchmark::Initialize(&argc, argv);
    const std::optional<fs::path> corpus = quorvel::bench::corpus_argument(argc, argv);
    if (!corpus) {
        std::cerr << "usage: pipeline_stages_bench CORPUS_DIR [benchmark flags]\n";
        return 2;
    }
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(*corpus)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting keeps the benchmarks in the same order from run to
    // run.
    std::sort(files.begin(), files.end());
    // The process id keeps the scratch folders of simultaneous runs apart.
    const fs::path scratch =
        fs::temp_directory_path() / ("quorvel-stages-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    for (const fs::path& file : files) {
        register_file(file, scratch);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must follow the benchmarks, whose conversions write into this folder.
    fs::remove_all(scratch);
    return 0;
}
