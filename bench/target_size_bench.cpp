// The target-size search on a large camera photo, against the standard save of the same
// picture. The photo comes from the test corpus: set QUORVEL_CORPUS_DIR to its folder.
//
// Variants of the search, all giving the same bytes:
//   Literal       each probe encodes the picture as handed over (decoding it again), and each
//                 shrink stays a lazy resize that every probe re-runs; one probe at a time
//   Materialised  the picture and each resized copy computed once; one probe at a time
//   LookAhead/N   materialised, with up to N probes encoding at once
//   Saver         save_image_to_target_size as shipped

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/decode.h"
#include "engine/encoders.h"
#include "engine/image.h"
#include "engine/output_file.h"
#include "engine/target_size.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel::engine;

// The photo as the pipeline hands it to the saver for "Small Upload / 500 KB" (width limit
// 1600): decoded, upright, in web colours, not yet computed.
const vips::VImage& photo() {
    static const vips::VImage image = [] {
        initialise_engine("target_size_bench");
        const char* corpus = std::getenv("QUORVEL_CORPUS_DIR");
        if (corpus == nullptr) {
            throw std::runtime_error("set QUORVEL_CORPUS_DIR to the test corpus folder");
        }
        DecodeOptions options;
        options.box_width = 1600;
        const DecodedImage decoded = load_upright_image(
            fs::path(corpus) / "orientation" / "exif-samples_canon_hdr_NO.jpg", options);
        return to_web_colour(decoded.image);
    }();
    return image;
}

quorvel::settings::OutputFormat format_of(const benchmark::State& state) {
    return state.range(0) == 0 ? quorvel::settings::OutputFormat::Jpg
                               : quorvel::settings::OutputFormat::Webp;
}

std::int64_t budget_of(const benchmark::State& state) {
    return state.range(1) * 1024;
}

fs::path output_folder() {
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / "quorvel-target-size-bench";
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

void label(benchmark::State& state, std::size_t bytes, bool with_budget = true) {
    std::string text(quorvel::settings::name_of(format_of(state)));
    if (with_budget) {
        text.append(" ").append(std::to_string(state.range(1))).append(" KB budget");
    }
    text.append(" -> ").append(std::to_string(bytes / 1024)).append(" KB");
    state.SetLabel(text);
}

void BM_StandardSave(benchmark::State& state) {
    const vips::VImage& image = photo();
    const fs::path output = output_folder() / "standard";
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        fs::remove(output);
        write_new_file(output, encode_image_bytes(image, format_of(state), 90));
        bytes = fs::file_size(output);
    }
    label(state, bytes, false);
}

void run_search(benchmark::State& state, bool materialise, int parallel) {
    const vips::VImage& image = photo();
    const quorvel::settings::OutputFormat format = format_of(state);
    const TargetSizeCodec codec{
        [format](const vips::VImage& picture, int quality) {
            return encode_image_bytes(picture, format, quality);
        },
        [materialise](const vips::VImage& picture, int width, int height) {
            vips::VImage resized = resize_exact(picture, width, height);
            return materialise ? resized.copy_memory() : resized;
        },
        [parallel](int, int) { return parallel; },
    };
    std::size_t bytes = 0;
    for (auto _ : state) {
        const vips::VImage working = materialise ? image.copy_memory() : image;
        bytes = find_target_size_encoding(working, format, 90, budget_of(state), codec).size();
    }
    label(state, bytes);
}

void BM_Literal(benchmark::State& state) {
    run_search(state, false, 1);
}
void BM_Materialised(benchmark::State& state) {
    run_search(state, true, 1);
}
void BM_LookAhead(benchmark::State& state) {
    run_search(state, true, static_cast<int>(state.range(2)));
}

void BM_Saver(benchmark::State& state) {
    const vips::VImage& image = photo();
    const fs::path output = output_folder() / "target";
    std::uintmax_t bytes = 0;
    for (auto _ : state) {
        fs::remove(output);
        save_image_to_target_size(image, output, format_of(state), 90, budget_of(state));
        bytes = fs::file_size(output);
    }
    label(state, bytes);
}

// Other work on the machine only ever slows a run down: the fastest of a few runs is the
// figure to compare.
void timing(benchmark::internal::Benchmark* bench) {
    bench->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(5)
        ->ComputeStatistics("min",
                            [](const std::vector<double>& times) {
                                return *std::min_element(times.begin(), times.end());
                            })
        ->ReportAggregatesOnly(true);
}

// {format: 0 JPG, 1 WEBP; budget in KB}. 500 KB is met by lowering the quality (JPG) or at
// the user's quality (WEBP); 50 KB needs the picture shrunk as well.
void budgets(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"webp", "kb"});
    for (const int format : {0, 1}) {
        for (const int kb : {500, 50}) {
            bench->Args({format, kb});
        }
    }
    timing(bench);
}

BENCHMARK(BM_StandardSave)->ArgNames({"webp", "kb"})->Args({0, 500})->Args({1, 500})->Apply(timing);
BENCHMARK(BM_Literal)->Apply(budgets);
BENCHMARK(BM_Materialised)->Apply(budgets);
BENCHMARK(BM_LookAhead)->Apply([](benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"webp", "kb", "parallel"});
    for (const int format : {0, 1}) {
        for (const int kb : {500, 50}) {
            for (const int parallel : {3, 7, 15}) {
                bench->Args({format, kb, parallel});
            }
        }
    }
    timing(bench);
});
BENCHMARK(BM_Saver)->Apply(budgets);

}  // namespace

BENCHMARK_MAIN();
