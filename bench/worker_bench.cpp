// A batch through the conversion worker against the same conversions called one by one: the
// worker's events, timing and report must cost next to nothing.
//
//   QUORVEL_BENCH_PHOTOS=/path/to/photos ./worker_bench --benchmark_repetitions=5

#include <cstdlib>
#include <filesystem>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "batch/conversion_queue.h"
#include "batch/worker.h"
#include "engine/image.h"
#include "engine/naming.h"
#include "engine/pipeline.h"

namespace {

namespace fs = std::filesystem;

// Gives both benchmarks the same input list. An unset variable and a folder without matches both
// end as an empty list, which the callers turn into a skipped benchmark. A folder that cannot be
// opened throws instead.
std::vector<fs::path> photos() {
    std::vector<fs::path> files;
    const char* folder = std::getenv("QUORVEL_BENCH_PHOTOS");
    if (folder == nullptr) {
        return files;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The match is exact and case-sensitive: "a.jpg" is taken, "a.JPG" and "a.jpeg" are not.
        if (entry.path().extension() == ".jpg") {
            files.push_back(entry.path());
        }
    }
    // Directory iteration has no specified order, so sorting makes both benchmarks convert the
    // files in the same sequence.
    std::sort(files.begin(), files.end());
    return files;
}

fs::path fresh_folder() {
    // Seeded once per process; each later call draws the next number, giving each iteration its
    // own folder name.
    static std::mt19937_64 random{std::random_device{}()};
    fs::path folder = fs::temp_directory_path() / ("quorvel-bench-" + std::to_string(random()));
    fs::create_directories(folder);
    return folder;
}

void BM_SingleConversionsInALoop(benchmark::State& state) {
    const std::vector<fs::path> files = photos();
    if (files.empty()) {
        state.SkipWithError("set QUORVEL_BENCH_PHOTOS to a folder of JPEG photos");
        return;
    }
    for (auto _ : state) {
        // Creating and deleting the output folder stays outside the measured time, and a new
        // folder means no iteration meets files from the one before.
        state.PauseTiming();
        const fs::path out = fresh_folder();
        state.ResumeTiming();
        for (const fs::path& file : files) {
            quorvel::engine::ConversionArgs args;
            args.input_path = file;
            args.output_folder = out;
            args.output.output_format = quorvel::settings::OutputFormat::Jpg;
            args.output_stem = quorvel::engine::input_stem(file);
            benchmark::DoNotOptimize(quorvel::engine::convert_single_image(args));
        }
        state.PauseTiming();
        fs::remove_all(out);
        state.ResumeTiming();
    }
}

void BM_BatchThroughTheWorker(benchmark::State& state) {
    const std::vector<fs::path> files = photos();
    if (files.empty()) {
        state.SkipWithError("set QUORVEL_BENCH_PHOTOS to a folder of JPEG photos");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        quorvel::batch::ConversionJob job;
        job.selected_files = files;
        job.output_folder = fresh_folder();
        job.output.output_format = quorvel::settings::OutputFormat::Jpg;
        job.preset_name = "Marketplace Standard";
        job.output.max_width = 1600;
        job.output.quality = 90;
        // A new queue for each iteration, so events from an earlier run do not pile up in it.
        quorvel::batch::ConversionQueue queue;
        state.ResumeTiming();
        quorvel::batch::run_conversion_worker(job, queue);
        state.PauseTiming();
        fs::remove_all(job.output_folder);
        state.ResumeTiming();
    }
}

// Wall-clock time is what counts here: the default, the main thread's CPU time, would miss work
// done on other threads.
BENCHMARK(BM_SingleConversionsInALoop)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchThroughTheWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Runs before the benchmarks, so start-up cost does not land in the first measured iteration.
    quorvel::engine::initialise_engine(argv[0]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
