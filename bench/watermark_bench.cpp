// The watermark stage on a 1600 x 1200 photo, next to the standard JPEG save of the same
// picture, which every conversion pays anyway.

#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "engine/encoders.h"
#include "engine/fonts.h"
#include "engine/image.h"
#include "engine/watermark.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvel::engine;

constexpr const char* TEXT = "Quorvel Shop \xC2\xA9 2025";
// "東京ショップ Café ✓ 🙂"
constexpr const char* OTHER_SCRIPTS_TEXT =
    "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x82\xB7\xE3\x83\xA7\xE3\x83\x83\xE3\x83\x97 Caf\xC3\xA9 "
    "\xE2\x9C\x93 \xF0\x9F\x99\x82";

// The photo named by QUORVEL_BENCH_PHOTO, brought to 1600 x 1200, else a smooth synthetic
// picture of that size.
const vips::VImage& picture() {
    // Built once, on the first call, and shared by the benchmarks that call picture(); the engine
    // is initialised here, before the first libvips operation.
    static const vips::VImage image = [] {
        initialise_engine();
        const char* photo = std::getenv("QUORVEL_BENCH_PHOTO");
        vips::VImage source;
        if (photo != nullptr && fs::is_regular_file(photo)) {
            source = vips::VImage::new_from_file(photo);
        } else {
            // Two ramps and a constant band of 90. The largest values are 1599 * 0.15 and 1199 *
            // 0.2, both about 240, so the cast to bytes clips nothing.
            vips::VImage xyz = vips::VImage::xyz(1600, 1200);
            source =
                (xyz.extract_band(0) * 0.15)
                    .bandjoin(xyz.extract_band(1) * 0.2)
                    .bandjoin(vips::VImage::black(1600, 1200) + 90)
                    .cast(VIPS_FORMAT_UCHAR)
                    .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        }
        // The size is fixed whatever the photo's shape, so 4000 x 2000 is scaled by 0.4 across and
        // 0.6 down. copy_memory() keeps the loading and resizing out of the benchmarks' loops.
        return resize_exact(to_web_colour(source), 1600, 1200).copy_memory();
    }();
    return image;
}

// copy_memory() is inside the loop because the watermark stage is lazy; without it the blending of
// the pixels would not be timed.
void BM_WatermarkStage(benchmark::State& state, quorvel::settings::WatermarkSize size) {
    const vips::VImage& image = picture();
    for (auto _ : state) {
        vips::VImage result =
            apply_text_watermark(image,
                                 {TEXT, quorvel::settings::WatermarkPosition::BottomRight, size})
                .copy_memory();
        benchmark::DoNotOptimize(result.get_image());
    }
}
BENCHMARK_CAPTURE(BM_WatermarkStage, Small, quorvel::settings::WatermarkSize::Small)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WatermarkStage, Normal, quorvel::settings::WatermarkSize::Normal)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WatermarkStage, Large, quorvel::settings::WatermarkSize::Large)
    ->Unit(benchmark::kMillisecond);

// A shop name in Japanese with an emoji: the fonts that fill in are looked for and opened for
// every image, as the characters come from other fonts than the chosen one.
void BM_WatermarkStageOtherScripts(benchmark::State& state) {
    const vips::VImage& image = picture();
    for (auto _ : state) {
        vips::VImage result =
            apply_text_watermark(
                image, {OTHER_SCRIPTS_TEXT, quorvel::settings::WatermarkPosition::BottomRight,
                        quorvel::settings::WatermarkSize::Normal})
                .copy_memory();
        benchmark::DoNotOptimize(result.get_image());
    }
}
BENCHMARK(BM_WatermarkStageOtherScripts)->Unit(benchmark::kMillisecond);

// Getting the font and measuring the text are both inside the loop, so the figure is the cost of
// the two together, with no picture involved.
void BM_WatermarkFont(benchmark::State& state) {
    for (auto _ : state) {
        Font font = get_watermark_font(42);
        benchmark::DoNotOptimize(font.text_bbox(TEXT));
    }
}
BENCHMARK(BM_WatermarkFont)->Unit(benchmark::kMillisecond);

// The baseline for BM_WatermarkThenJpegSave: same picture, format and quality, so the difference
// between the two is what the watermark adds to a save.
void BM_StandardJpegSave(benchmark::State& state) {
    const vips::VImage& image = picture();
    for (auto _ : state) {
        Encoding bytes = encode_image_bytes(image, quorvel::settings::OutputFormat::Jpg, 90);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_StandardJpegSave)->Unit(benchmark::kMillisecond);

// What the pipeline runs: the stage stays lazy and the encoder pulls the pixels through it.
void BM_WatermarkThenJpegSave(benchmark::State& state) {
    const vips::VImage& image = picture();
    for (auto _ : state) {
        // There is no copy_memory() between the two steps, unlike in BM_WatermarkStage. Adding one
        // would time an extra full copy of the picture in memory.
        Encoding bytes = encode_image_bytes(
            apply_text_watermark(image, {TEXT, quorvel::settings::WatermarkPosition::BottomRight,
                                         quorvel::settings::WatermarkSize::Normal}),
            quorvel::settings::OutputFormat::Jpg, 90);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_WatermarkThenJpegSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
