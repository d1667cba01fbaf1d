#include "batch/worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/cpu_count.h"
#include "base/text.h"
#include "batch/background_priority.h"
#include "batch/formatting.h"
#include "batch/image_pool.h"
#include "batch/in_flight_budget.h"
#include "batch/report.h"
#include "batch/start_order.h"
#include "engine/memory_estimate.h"
#include "engine/naming.h"
#include "engine/output_file.h"
#include "engine/pipeline.h"

namespace quorvel::batch {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The system's own description of the failure, without the library's wrapping around it.
std::int64_t size_in_bytes(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        throw std::runtime_error(error.message());
    }
    return static_cast<std::int64_t>(size);
}

// One image converted into memory, waiting to be written in its turn.
struct RenderedImage {
    std::int64_t before_size = 0;
    engine::Encoding encoding;
    std::optional<std::string> failure;  // the image's own failure, for its report row
    std::exception_ptr unexpected;       // anything else ends the batch
    double seconds = 0.0;
};

RenderedImage render_image(const engine::ConversionArgs& args) {
    RenderedImage rendered;
    const Clock::time_point start = Clock::now();
    try {
        try {
            rendered.before_size = size_in_bytes(args.input_path);
            rendered.encoding = engine::render_output(args);
        } catch (const std::exception& error) {
            rendered.failure = error.what();
        }
    } catch (...) {
        rendered.unexpected = std::current_exception();
    }
    rendered.seconds = seconds_since(start);
    return rendered;
}

// The CPUs this process may use, not the machine's: under `taskset -c 0,1` or a container's
// quota of two CPUs, two images at a time.
std::size_t core_count() {
    return static_cast<std::size_t>(base::usable_cpu_count());
}

// The images of a batch while they convert on the pool: which have started, which have
// finished, and the memory they hold.
class ImagesUnderWay {
  public:
    ImagesUnderWay(std::size_t total, std::size_t jobs, std::int64_t budget)
        : results_(total), budget_(jobs, budget) {}

    bool try_start(std::int64_t estimate) {
        const std::lock_guard lock(mutex_);
        if (!budget_.may_start(estimate)) {
            return false;
        }
        budget_.start(estimate);
        return true;
    }

    void finish(std::size_t position, std::int64_t estimate, RenderedImage rendered) {
        {
            const std::lock_guard lock(mutex_);
            budget_.finish(estimate, static_cast<std::int64_t>(rendered.encoding.size()));
            results_[position] = std::move(rendered);
            ++finishes_;
        }
        changed_.notify_all();
    }

    // Waits until the image at `position` has finished, or until another image has finished
    // since the last call, so that the caller can start more.
    std::optional<RenderedImage> wait_for(std::size_t position) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return results_[position] || finishes_ != seen_finishes_; });
        seen_finishes_ = finishes_;
        if (!results_[position]) {
            return std::nullopt;
        }
        std::optional<RenderedImage> rendered = std::move(results_[position]);
        results_[position].reset();
        return rendered;
    }

    void written(const RenderedImage& rendered) {
        const std::lock_guard lock(mutex_);
        budget_.release(static_cast<std::int64_t>(rendered.encoding.size()));
    }

    // Images converting right now, for the target-size search's spare cores.
    std::size_t running() {
        const std::lock_guard lock(mutex_);
        return budget_.running();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<RenderedImage>> results_;
    std::size_t finishes_ = 0;
    std::size_t seen_finishes_ = 0;
    InFlightBudget budget_;
};

void run_batch(const ConversionJob& job, ConversionQueue& queue, const WorkerOptions& options) {
    lower_thread_to_background_priority();
    const std::size_t total = job.selected_files.size();
    const std::size_t cores = core_count();
    const std::size_t jobs =
        std::max<std::size_t>(1, std::min(options.jobs == 0 ? cores : options.jobs, total));
    const std::int64_t budget =
        options.memory_budget > 0 ? options.memory_budget : default_memory_budget();
    // Images started ahead of the one whose turn it is; their finished encodings wait in memory.
    const std::size_t look_ahead = 2 * jobs;
    const auto stop_requested = [&] {
        return options.stop_requested != nullptr && options.stop_requested->load();
    };

    ConversionReport report = report_of_job(job);
    std::vector<std::string> failed_files;
    std::vector<ReportRow>& rows = report.report_rows;
    rows.reserve(total);

    ImagesUnderWay under_way(total, jobs, budget);
    std::vector<engine::ConversionArgs> args(total);
    std::vector<std::int64_t> estimates(total, 0);
    std::vector<bool> prepared(total, false);
    // Declared last, so that its threads are joined before what they use goes away.
    ImagePool pool(jobs);

    std::vector<bool> started(total, false);
    std::size_t first_unstarted = 0;  // every image before it has started
    const auto prepare = [&](std::size_t position) {
        if (prepared[position]) {
            return;
        }
        prepared[position] = true;
        args[position] = conversion_args(job, position + 1);
        estimates[position] = engine::estimate_working_memory(args[position]);
        if (jobs > 1) {
            args[position].available_threads = [&under_way, cores] {
                const std::size_t busy = under_way.running();
                return static_cast<int>(cores > busy ? cores - busy + 1 : 1);
            };
            // A grid of tiles is decoded in one long stretch, and a thread per tile costs its
            // start: each image takes its even share of the cores left over by the images that
            // decode at the same time. The images still to come count from the start, as they
            // follow within milliseconds; one that needs most of the memory budget runs alone.
            const std::size_t together =
                estimates[position] * 2 > budget ? 1 : std::min(jobs, total - position);
            args[position].decoding_threads = [&under_way, cores, together] {
                const std::size_t busy = std::max(together, under_way.running());
                return static_cast<int>(1 + (cores > busy ? (cores - busy) / busy : 0));
            };
        }
    };
    // Starts images while the budget allows, never past the look-ahead: with several at once
    // the largest first (next_image_to_start), so that the batch does not end on them, one at
    // a time in list order, and after a stop request only the image whose turn it is. When
    // the one chosen does not fit, nothing smaller overtakes it.
    const auto start_what_fits = [&](std::size_t turn) {
        for (;;) {
            while (first_unstarted < total && started[first_unstarted]) {
                ++first_unstarted;
            }
            const std::size_t end = std::min(total, turn + look_ahead + 1);
            if (first_unstarted >= end) {
                return;
            }
            std::size_t position = first_unstarted;
            if (stop_requested()) {
                if (position != turn) {
                    return;
                }
            } else if (jobs > 1) {
                for (std::size_t ahead = first_unstarted; ahead < end; ++ahead) {
                    prepare(ahead);
                }
                position = *next_image_to_start(estimates, started, first_unstarted, end);
            }
            prepare(position);
            if (!under_way.try_start(estimates[position])) {
                return;
            }
            started[position] = true;
            if (options.on_image_started) {
                options.on_image_started(position + 1, under_way.running());
            }
            pool.submit([&under_way, &args, &estimates, position] {
                under_way.finish(position, estimates[position], render_image(args[position]));
            });
        }
    };

    // What an earlier batch that was killed while writing left in the folder goes first.
    engine::remove_abandoned_temporaries(job.output_folder);

    const Clock::time_point batch_start = Clock::now();
    bool interrupted = false;
    for (std::size_t index = 1; index <= total; ++index) {
        const std::size_t position = index - 1;
        if (!started[position] && stop_requested()) {
            interrupted = true;
            break;
        }
        const fs::path& input = job.selected_files[position];
        const std::string input_name = base::path_to_utf8(input.filename());
        queue.push(ProgressStartEvent{index, total, input_name, input, job.output.output_format});

        std::optional<RenderedImage> rendered;
        while (!rendered) {
            start_what_fits(position);
            rendered = under_way.wait_for(position);
        }
        if (rendered->unexpected) {
            std::rethrow_exception(rendered->unexpected);
        }

        const Clock::time_point write_start = Clock::now();
        std::optional<std::string> failure = std::move(rendered->failure);
        if (!failure) {
            try {
                const fs::path output = engine::write_output(args[position], rendered->encoding);
                const std::int64_t after_size = size_in_bytes(output);
                const double seconds = rendered->seconds + seconds_since(write_start);
                rows.push_back({"OK", input_name, base::path_to_utf8(output.filename()),
                                base::path_to_utf8(input), base::path_to_utf8(output),
                                rendered->before_size, after_size, seconds, ""});
                report.total_before += rendered->before_size;
                report.total_after += after_size;
                ++report.converted_count;
            } catch (const std::exception& error) {
                failure = error.what();
            }
        }
        under_way.written(*rendered);

        // Recording a failure is outside the try: if that fails too, the batch ends.
        if (failure) {
            const double seconds = rendered->seconds + seconds_since(write_start);
            std::error_code ignored;
            const std::uintmax_t size = fs::file_size(input, ignored);
            const std::int64_t before_size = ignored ? 0 : static_cast<std::int64_t>(size);
            failed_files.push_back(input_name + ": " + *failure);
            rows.push_back({"FAILED", input_name, "", base::path_to_utf8(input), "", before_size, 0,
                            seconds, *failure});
        }
        rendered.reset();

        const double average = seconds_since(batch_start) / static_cast<double>(index);
        const double remaining = average * static_cast<double>(total - index);
        queue.push(ProgressDoneEvent{index, total, remaining, report.converted_count,
                                     failed_files.size(), failure.value_or("")});
    }
    report.failed_count = failed_files.size();
    report.conversion_seconds = seconds_since(batch_start);

    DoneEvent done;
    done.before_text = format_file_size(report.total_before);
    done.after_text = format_file_size(report.total_after);
    done.size_change_text = format_size_change(report.total_before, report.total_after);
    done.report_path = write_conversion_report(report);
    done.converted_count = report.converted_count;
    done.failed_files = std::move(failed_files);
    done.output_folder = job.output_folder;
    done.output = job.output;
    done.conversion_seconds = report.conversion_seconds;
    done.interrupted = interrupted;
    queue.push(std::move(done));
}

}  // namespace

void run_conversion_worker(const ConversionJob& job, ConversionQueue& queue,
                           const WorkerOptions& options) {
    std::string message;
    try {
        run_batch(job, queue, options);
        return;
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
        message = "An unknown error occurred.";
    }
    try {
        queue.push(FatalErrorEvent{std::move(message)});
    } catch (...) {
        // Out of memory even for the last event: nothing is left to tell it with, and an
        // exception leaving a thread would end the whole program.
    }
}

}  // namespace quorvel::batch
