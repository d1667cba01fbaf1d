#include "engine/target_size.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/cpu_count.h"
#include "base/numbers.h"
#include "engine/image.h"
#include "engine/picture_memory.h"

namespace quorvel::engine {
namespace {

constexpr double LARGEST_SHRINK_FACTOR = 0.9;
constexpr double SMALLEST_SHRINK_FACTOR = 0.55;

// A method-6 WebP encoding holds about five bytes per pixel while it runs; the probes that
// run at once stay within a few hundred megabytes.
constexpr std::int64_t PARALLEL_PROBE_PIXELS = 48'000'000;
constexpr int MOST_PARALLEL_PROBES = 7;

std::runtime_error target_size_failure() {
    return std::runtime_error(std::string(TARGET_SIZE_FAILURE_MESSAGE));
}

std::int64_t encoded_size(const Encoding& encoding) {
    return static_cast<std::int64_t>(encoding.size());
}

// The qualities that the search may probe from low..high on, `depth` decisions ahead.
void collect_probes(int low, int high, int depth, std::vector<int>& probes) {
    if (depth == 0 || low > high) {
        return;
    }
    const int mid = (low + high) / 2;
    probes.push_back(mid);
    collect_probes(mid + 1, high, depth - 1, probes);
    collect_probes(low, mid - 1, depth - 1, probes);
}

// The deepest look-ahead whose whole tree of probes (2^depth - 1) can run at once.
int look_ahead_depth(int parallel_encodes) {
    int depth = 1;
    while ((2 << depth) - 1 <= parallel_encodes) {
        ++depth;
    }
    return depth;
}

// The encodings of one picture by quality. Asked for the probe at the midpoint of
// low..high, it also starts, on other threads, the probes that the next decisions may ask
// for; the one asked for runs on the calling thread. Which probes decide is unchanged.
class QualityProbes {
  public:
    QualityProbes(const vips::VImage& image, const TargetSizeCodec& codec, int depth)
        : image_(image), codec_(codec), depth_(depth) {}

    const Encoding& at_midpoint(int low, int high) {
        const int mid = (low + high) / 2;
        if (encodings_.find(mid) == encodings_.end()) {
            start(low, high);
        }
        return encodings_.at(mid).get();
    }

  private:
    void start(int low, int high) {
        std::vector<int> probes;
        collect_probes(low, high, depth_, probes);
        for (const int quality : probes) {
            if (encodings_.find(quality) != encodings_.end()) {
                continue;
            }
            auto encode = [image = image_, &codec = codec_, quality] {
                return codec.encode(image, quality);
            };
            std::shared_future<Encoding> encoding;
            if (quality != probes.front()) {
                try {
                    encoding = std::async(std::launch::async, encode).share();
                } catch (const std::system_error&) {
                    // No thread to be had: this probe waits until it is needed, if ever.
                }
            }
            if (!encoding.valid()) {
                encoding = std::async(std::launch::deferred, encode).share();
            }
            encodings_.emplace(quality, std::move(encoding));
        }
    }

    vips::VImage image_;
    const TargetSizeCodec& codec_;
    int depth_;
    // Destroying an unfinished probe started on another thread waits for it.
    std::map<int, std::shared_future<Encoding>> encodings_;
};

int parallel_probes(int width, int height, int threads) {
    const std::int64_t pixels = std::max<std::int64_t>(1, std::int64_t{width} * height);
    const std::int64_t by_memory = std::max<std::int64_t>(1, PARALLEL_PROBE_PIXELS / pixels);
    return static_cast<int>(std::max<std::int64_t>(
        1, std::min({by_memory, std::int64_t{threads}, std::int64_t{MOST_PARALLEL_PROBES}})));
}

}  // namespace

Encoding find_target_size_encoding(const vips::VImage& image, settings::OutputFormat output_format,
                                   int quality, std::int64_t target_bytes,
                                   const TargetSizeCodec& codec) {
    if (target_bytes <= 0) {
        // Nothing fits an empty budget; shrinking all the way would end the same way.
        throw target_size_failure();
    }
    // A PNG's quality changes nothing, so only its size is searched.
    const bool search_quality = output_format != settings::OutputFormat::Png;
    vips::VImage working = image;
    for (int attempt = 1;; ++attempt) {
        std::int64_t current_size = 0;
        if (search_quality) {
            const int parallel = codec.parallel_encodes
                                     ? codec.parallel_encodes(working.width(), working.height())
                                     : 1;
            QualityProbes probes(working, codec, look_ahead_depth(parallel));
            int low = TARGET_SIZE_LOWEST_QUALITY;
            int high = std::max(TARGET_SIZE_LOWEST_QUALITY, quality);
            const Encoding* best = nullptr;
            while (low <= high) {
                const int mid = (low + high) / 2;
                const Encoding& encoding = probes.at_midpoint(low, high);
                // When nothing fits, the last probe is the one at the lowest quality.
                current_size = encoded_size(encoding);
                if (current_size <= target_bytes) {
                    best = &encoding;
                    low = mid + 1;
                } else {
                    high = mid - 1;
                }
            }
            if (best != nullptr) {
                return *best;
            }
        } else {
            Encoding encoding = codec.encode(working, quality);
            current_size = encoded_size(encoding);
            if (current_size <= target_bytes) {
                return encoding;
            }
        }

        if (std::min(working.width(), working.height()) <= TARGET_SIZE_SMALLEST_SIDE ||
            attempt == TARGET_SIZE_MAX_ATTEMPTS) {
            throw target_size_failure();
        }
        const double unlimited =
            0.95 * std::sqrt(static_cast<double>(target_bytes) / static_cast<double>(current_size));
        const double factor =
            std::max(SMALLEST_SHRINK_FACTOR, std::min(LARGEST_SHRINK_FACTOR, unlimited));
        // Each side stops at the floor on its own, even if that changes the proportions.
        const auto shrink = [factor](int side) {
            return static_cast<int>(std::max<long long>(TARGET_SIZE_SMALLEST_SIDE,
                                                        base::round_half_even(side * factor)));
        };
        working = codec.resize(working, shrink(working.width()), shrink(working.height()));
    }
}

Encoding encode_to_target_size(const vips::VImage& image, settings::OutputFormat output_format,
                               int quality, std::int64_t target_bytes,
                               const std::function<int()>& available_threads) {
    const TargetSizeCodec codec{
        [output_format](const vips::VImage& picture, int probe_quality) {
            return encode_image_bytes(picture, output_format, probe_quality);
        },
        // Every probe of one size encodes the same pixels: compute them once, not once per
        // encoding.
        [](const vips::VImage& picture, int width, int height) {
            return copy_to_memory(resize_exact(picture, width, height));
        },
        [&available_threads](int width, int height) {
            const int threads = available_threads ? available_threads() : base::usable_cpu_count();
            return parallel_probes(width, height, threads);
        },
    };
    return find_target_size_encoding(copy_to_memory(image), output_format, quality, target_bytes,
                                     codec);
}

std::filesystem::path save_image_to_target_size(const vips::VImage& image,
                                                const std::filesystem::path& output_path,
                                                settings::OutputFormat output_format, int quality,
                                                std::int64_t target_bytes,
                                                const OutputReselector& reselect) {
    return write_new_file(
        output_path, encode_to_target_size(image, output_format, quality, target_bytes), reselect);
}

}  // namespace quorvel::engine
