// The PNG writer's settings against each other and against libvips' PNG saver (libpng and
// zlib level 9 with all filters, what the encoder used before), on the corpus pictures brought
// to 1600 px as a conversion does. Each run encodes every picture once; the counter `bytes`
// is the total size of the files.
//
// usage: png_writer_bench CORPUS_DIR [--benchmark_filter=REGEX ...]
//        (or QUORVEL_BENCH_CORPUS=CORPUS_DIR); e.g. --benchmark_filter='level:1[02]'

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include "base/numbers.h"
#include "corpus_argument.h"
#include "engine/decode.h"
#include "engine/image.h"
#include "engine/png_writer.h"

namespace {

namespace fs = std::filesystem;
namespace base = quorvel::base;
namespace engine = quorvel::engine;

// The width limit for both the decode and the resize that follows it, so every setting is measured
// on the same pixels.
constexpr int MAX_WIDTH = 1600;

// `pixels` is a view into the memory held by `image`, not a copy. The two must stay together: the
// view is valid only while that image memory is alive.
struct Picture {
    vips::VImage image;  // in memory
    std::span<const unsigned char> pixels;
};

// Decodes, resizes and converts the whole folder up front and holds all of it in memory, so the
// benchmarks time only PNG encoding. Memory use grows with the number of pictures.
std::vector<Picture> corpus_pictures(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<Picture> pictures;
    for (const fs::path& file : files) {
        const engine::DecodedImage decoded =
            engine::load_upright_image(file, engine::DecodeOptions{MAX_WIDTH, 0});
        int width = decoded.upright_width;
        int height = decoded.upright_height;
        // 4000 x 3000 becomes 1600 x 1200, since 3000 * 0.4 is 1200; a picture 1600 wide or
        // narrower keeps its size.
        if (width > MAX_WIDTH) {
            height = static_cast<int>(
                base::round_half_even(height * (static_cast<double>(MAX_WIDTH) / width)));
            width = MAX_WIDTH;
        }
        // copy_memory() computes the lazy pipeline into one block of memory, which the pointer
        // taken next relies on.
        vips::VImage image =
            engine::to_web_colour(engine::resize_exact(decoded.image, width, height)).copy_memory();
        const auto* data = static_cast<const unsigned char*>(image.data());
        // The length counts one byte per sample: 1600 x 1200 with 3 bands is 5,760,000. The cast
        // on the width makes the whole product std::size_t. A VImage is a reference-counted
        // handle, so copying it into the vector leaves the pixels where the span points.
        pictures.push_back(
            {image, {data, static_cast<std::size_t>(width) * height * image.bands()}});
    }
    return pictures;
}

// The lambdas keep a reference to `pictures` and run only after this function returns, so the
// caller's vector has to outlive RunSpecifiedBenchmarks.
void register_all(const std::vector<Picture>& pictures) {
    benchmark::RegisterBenchmark("libvips_pngsave/zlib:9",
                                 [&pictures](benchmark::State& state) {
                                     std::size_t bytes = 0;
                                     for (auto _ : state) {
                                         // Reset for each pass, so the counter is the total of one
                                         // pass over the corpus and does not grow with the
                                         // iterations.
                                         bytes = 0;
                                         for (const Picture& picture : pictures) {
                                             void* buffer = nullptr;
                                             std::size_t size = 0;
                                             // The suffix selects the PNG saver. libvips allocates
                                             // the buffer and hands it over, so it has to be
                                             // released with g_free once for every picture.
                                             picture.image.write_to_buffer(
                                                 ".png", &buffer, &size,
                                                 vips::VImage::option()
                                                     ->set("compression", 9)
                                                     ->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL)
                                                     ->set("strip", true));
                                             g_free(buffer);
                                             bytes += size;
                                         }
                                     }
                                     state.counters["bytes"] = static_cast<double>(bytes);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);

    struct Setting {
        int level;
        std::size_t band_kb;
        int threads;
    };
    // The first rows vary the level with the band held at 512 KB, once with `threads` 1 and once
    // with 0. The last entries vary the band size at levels 10 and 12, then set `threads` to 4 at
    // level 10.
    const Setting settings[] = {
        {6, 512, 1},  {8, 512, 1},  {9, 512, 1},   {10, 512, 1}, {12, 512, 1},
        {6, 512, 0},  {8, 512, 0},  {9, 512, 0},   {10, 512, 0}, {11, 512, 0},
        {12, 512, 0}, {10, 256, 0}, {10, 1024, 0}, {12, 256, 0}, {10, 512, 4},
    };
    for (const Setting& setting : settings) {
        // This name is what --benchmark_filter matches, for example
        // "encode_png/level:10/band_kb:512/threads:0".
        const std::string name = "encode_png/level:" + std::to_string(setting.level) +
                                 "/band_kb:" + std::to_string(setting.band_kb) +
                                 "/threads:" + std::to_string(setting.threads);
        // `setting` is captured by copy because the table is gone by the time the lambda runs.
        // These runs report wall time and count the CPU time of the whole process, so work done on
        // other threads than the benchmark's own is included.
        benchmark::RegisterBenchmark(name.c_str(),
                                     [&pictures, setting](benchmark::State& state) {
                                         engine::PngWriterOptions options;
                                         options.level = setting.level;
                                         // Kilobytes become bytes: 512 gives 524,288.
                                         options.band_bytes = setting.band_kb * 1024;
                                         options.threads = setting.threads;
                                         std::size_t bytes = 0;
                                         for (auto _ : state) {
                                             bytes = 0;
                                             for (const Picture& picture : pictures) {
                                                 // Only the size of each encoded file is kept; the
                                                 // bytes themselves are dropped before the next
                                                 // picture.
                                                 bytes += engine::encode_png(
                                                              picture.pixels, picture.image.width(),
                                                              picture.image.height(),
                                                              picture.image.bands(), options)
                                                              .size();
                                             }
                                         }
                                         state.counters["bytes"] = static_cast<double>(bytes);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->MeasureProcessCPUTime()
            ->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first because corpus_pictures() below already uses libvips, before any benchmark runs.
    engine::initialise_engine(argv[0]);
    benchmark::Initialize(&argc, argv);
    const std::optional<fs::path> corpus = quorvel::bench::corpus_argument(argc, argv);
    if (!corpus) {
        std::cerr << "usage: png_writer_bench CORPUS_DIR [--benchmark_filter=REGEX]\n";
        return 2;
    }
    // Lives until the end of main, which keeps the references held by the registered benchmarks
    // valid.
    const std::vector<Picture> pictures = corpus_pictures(*corpus);
    register_all(pictures);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
