// What framing costs per 4000 x 3000 product photo: the whole conversion (decode, geometry,
// encode) with a goal that frames against "Square Listing" on the same photo at the same
// side; the geometry step alone, as each goal's pipeline makes it (the square canvas from the
// photo scaled on load, framing from the whole photo); the listing check; and ImageMagick
// trimming, resizing and extending the same photo. Every image is converted on one thread,
// as a batch converts each of its images, and ImageMagick is held to one thread too.
// The ratios at the end compare runs of the same process.
//
//   framing_bench [--benchmark_repetitions=N]     (default 5 repetitions, the fastest counts)
//   QUORVEL_FRAMING_PHOTO=photo.jpg framing_bench  (a photo of one's own instead)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <vips/vips8>

#include "engine/decode.h"
#include "engine/encoders.h"
#include "engine/framing.h"
#include "engine/image.h"
#include "engine/listing_check.h"
#include "engine/pipeline.h"
#include "engine/square.h"
#include "settings/catalogue.h"

namespace {

namespace fs = std::filesystem;
namespace engine = quorvel::engine;
namespace settings = quorvel::settings;

constexpr int WIDTH = 4000;
constexpr int HEIGHT = 3000;

// A product photo as sellers shoot them: a textured product filling about half the frame
// on an off-white sweep that is lit unevenly and carries sensor noise, saved as a camera
// would (JPEG, quality 92).
fs::path make_photo(const fs::path& folder) {
    const vips::VImage xy = vips::VImage::xyz(WIDTH, HEIGHT);
    const vips::VImage x = xy[0] / WIDTH;
    const vips::VImage y = xy[1] / HEIGHT;
    const vips::VImage level = x * 20 + y * 12 + 214;
    const vips::VImage noise =
        vips::VImage::gaussnoise(WIDTH, HEIGHT, vips::VImage::option()->set("sigma", 4.0));
    vips::VImage sweep = vips::VImage::bandjoin({level + 3, level + 1, level - 3}) + noise;
    // The product: colourful stripes and blotches with their own noise.
    const int pw = 2000;
    const int ph = 1800;
    const vips::VImage pxy = vips::VImage::xyz(pw, ph);
    const vips::VImage u = pxy[0] * 0.02;
    const vips::VImage v = pxy[1] * 0.013;
    const vips::VImage product =
        vips::VImage::bandjoin(
            {(u.sin() * 60 + 120), ((u + v).sin() * 50 + 80), ((v * 1.7).sin() * 70 + 110)}) +
        vips::VImage::gaussnoise(pw, ph, vips::VImage::option()->set("sigma", 6.0));
    sweep = sweep.insert(product, 1000, 600);
    const vips::VImage photo =
        sweep.cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    const fs::path path = folder / "product-4000x3000.jpg";
    photo.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 92));
    return path;
}

fs::path scratch_folder() {
    static std::mt19937_64 random{std::random_device{}()};
    fs::path folder =
        fs::temp_directory_path() / ("quorvel-framing-bench-" + std::to_string(random()));
    fs::create_directories(folder);
    return folder;
}

engine::ConversionArgs args_for(const fs::path& photo, std::string_view goal, int side) {
    engine::ConversionArgs args;
    args.input_path = photo;
    args.output.output_format = settings::OutputFormat::Jpg;
    args.output.max_width = side;
    args.output.quality = 90;
    args.output.square_mode = settings::is_square_mode(goal);
    args.output.framing = settings::framing_of(goal);
    args.available_threads = [] { return 1; };
    args.decoding_threads = [] { return 1; };
    return args;
}

void timing(benchmark::internal::Benchmark* bench) {
    bench->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

void register_benchmarks(const fs::path& photo, const fs::path& scratch) {
    struct Conversion {
        const char* name;
        const char* goal;
        int side;
    };
    const Conversion conversions[] = {
        {"convert/Square Listing/1600", "Square Listing", 1600},
        {"convert/Marketplace Square on White/1600", "Marketplace Square on White", 1600},
        {"convert/Square Listing/2000", "Square Listing", 2000},
        {"convert/Amazon Main Image/2000", "Amazon Main Image", 2000},
    };
    for (const Conversion& c : conversions) {
        const engine::ConversionArgs args = args_for(photo, c.goal, c.side);
        benchmark::RegisterBenchmark(c.name, [args](benchmark::State& state) {
            for (auto _ : state) {
                benchmark::DoNotOptimize(engine::render_output_with_facts(args));
            }
        })->Apply(timing);
    }

    // The geometry alone, from the picture each goal's pipeline decodes.
    benchmark::RegisterBenchmark("step/square canvas/1600", [photo](benchmark::State& state) {
        engine::DecodeOptions options;
        options.box_width = options.box_height = 1600;
        const engine::DecodedImage loaded = engine::load_upright_image(photo, options);
        vips::VImage decoded = loaded.image;
        engine::set_thread_limit(decoded, 1);
        const engine::SquareFit fit =
            engine::square_fit_size(loaded.upright_width, loaded.upright_height, 1600, false);
        for (auto _ : state) {
            benchmark::DoNotOptimize(
                engine::create_square_image(
                    engine::to_web_colour(engine::resize_exact(decoded, fit.width, fit.height)),
                    1600, false)
                    .copy_memory());
        }
    })->Apply(timing);
    benchmark::RegisterBenchmark("step/framing/1600", [photo](benchmark::State& state) {
        vips::VImage decoded = engine::load_upright_image(photo).image;
        engine::set_thread_limit(decoded, 1);
        for (auto _ : state) {
            benchmark::DoNotOptimize(
                engine::frame_product(decoded, {1600, 85, 1.0}).image.copy_memory());
        }
    })->Apply(timing);

    benchmark::RegisterBenchmark("check/listing/2000", [photo](benchmark::State& state) {
        const engine::ConversionArgs args = args_for(photo, "Amazon Main Image", 2000);
        const engine::RenderedOutput rendered = engine::render_output_with_facts(args);
        for (auto _ : state) {
            benchmark::DoNotOptimize(
                engine::check_listing(*rendered.framing, rendered.encoding, args.output));
        }
    })->Apply(timing);

    // The product fills 85% of 1600: ImageMagick trims to what differs from the corner's
    // colour by more than 8%, fits it into 1360 and centres it on white.
    const std::string output = (scratch / "magick.jpg").string();
    const std::string magick = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert '" + photo.string() +
                               "' -fuzz 8% -trim +repage -resize 1360x1360 -gravity center "
                               "-background white -extent 1600x1600 -quality 90 '" +
                               output + "'";
    benchmark::RegisterBenchmark("peer/ImageMagick trim/1600", [magick](benchmark::State& state) {
        for (auto _ : state) {
            if (std::system(magick.c_str()) != 0) {
                state.SkipWithError("ImageMagick's convert failed");
                return;
            }
        }
    })->Apply(timing);
}

// Whether a run stopped with an error: Google Benchmark 1.7 says so in `error_occurred`, 1.8
// and later (Debian 13 has 1.9) in `skipped`, which also counts a run skipped without an error.
template <typename R>
bool stopped(const R& run) {
    if constexpr (requires { run.error_occurred; }) {
        return run.error_occurred;
    } else {
        return run.skipped != decltype(run.skipped){};
    }
}

// Keeps the fastest time of each benchmark over the repetitions, for the ratios.
class FastestReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> fastest;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || stopped(run)) {
                continue;
            }
            const std::string name = run.run_name.function_name;
            const double ms = run.GetAdjustedRealTime();
            const auto found = fastest.find(name);
            fastest[name] = found == fastest.end() ? ms : std::min(found->second, ms);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

void print_ratio(const FastestReporter& reporter, const char* what, const std::string& a,
                 const std::string& b) {
    const auto first = reporter.fastest.find(a);
    const auto second = reporter.fastest.find(b);
    if (first == reporter.fastest.end() || second == reporter.fastest.end()) {
        return;
    }
    std::printf("%-58s %8.1f ms / %8.1f ms = %.2f\n", what, first->second, second->second,
                first->second / second->second);
}

}  // namespace

int main(int argc, char** argv) {
    engine::initialise_engine(argv[0]);
    std::vector<char*> arguments(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    if (std::none_of(arguments.begin(), arguments.end(), [](const char* argument) {
            return std::string(argument).starts_with("--benchmark_repetitions");
        })) {
        arguments.push_back(repetitions.data());
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    const fs::path scratch = scratch_folder();
    const char* own = std::getenv("QUORVEL_FRAMING_PHOTO");
    const fs::path photo = own != nullptr ? fs::path(own) : make_photo(scratch);
    register_benchmarks(photo, scratch);
    FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nFastest of the repetitions, per photo (%s), one thread:\n",
                photo.filename().c_str());
    print_ratio(reporter, "Marketplace Square on White / Square Listing (1600)",
                "convert/Marketplace Square on White/1600", "convert/Square Listing/1600");
    print_ratio(reporter, "Amazon Main Image / Square Listing (2000)",
                "convert/Amazon Main Image/2000", "convert/Square Listing/2000");
    print_ratio(reporter, "framing step / square canvas step (1600)", "step/framing/1600",
                "step/square canvas/1600");
    print_ratio(reporter, "listing check / Amazon Main Image conversion", "check/listing/2000",
                "convert/Amazon Main Image/2000");
    print_ratio(reporter, "ImageMagick / Marketplace Square on White (1600)",
                "peer/ImageMagick trim/1600", "convert/Marketplace Square on White/1600");
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
