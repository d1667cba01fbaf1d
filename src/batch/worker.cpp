#include "batch/worker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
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
#include "batch/output_names.h"
#include "batch/report.h"
#include "batch/start_order.h"
#include "engine/kept_original.h"
#include "engine/listing_check.h"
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

// One goal's output of an image, made in memory, waiting to be written in its turn.
struct RenderedGoal {
    engine::Encoding encoding;
    std::optional<engine::ListingCheck> listing_check;
    bool kept_original = false;
    std::optional<std::string> failure;  // the goal's own failure, for its report row
};

// One image made for every goal of the job.
struct RenderedImage {
    std::int64_t before_size = 0;
    std::vector<RenderedGoal> goals;  // in the job's order of goals
    std::exception_ptr unexpected;    // anything else ends the batch
    double seconds = 0.0;

    std::int64_t held_bytes() const {
        std::int64_t bytes = 0;
        for (const RenderedGoal& goal : goals) {
            bytes += static_cast<std::int64_t>(goal.encoding.size());
        }
        return bytes;
    }
};

// One goal's output from the decoded photo, or the input itself where the job keeps the
// original and it is the smaller.
void render_goal(engine::DecodedImage photo, const engine::PhotoFacts& facts,
                 const engine::ConversionArgs& args, bool keep_original, RenderedGoal& goal) {
    try {
        engine::RenderedOutput output = engine::render_from_decoded(std::move(photo), args);
        if (output.framing) {
            goal.listing_check =
                engine::check_listing(*output.framing, output.encoding, args.output);
        }
        if (keep_original) {
            if (std::optional<engine::Encoding> original =
                    engine::smaller_original(args, facts, output.encoding.size())) {
                output.encoding = *std::move(original);
                goal.kept_original = true;
            }
        }
        goal.encoding = std::move(output.encoding);
    } catch (const std::exception& error) {
        goal.failure = error.what();
    }
}

// The photo is read and decoded once; then each goal makes its output from it. A photo that
// cannot be read or decoded fails every goal with the same message.
RenderedImage render_image(std::span<const engine::ConversionArgs> goals, bool keep_original,
                           const std::function<void()>& decoded) {
    RenderedImage rendered;
    rendered.goals.resize(goals.size());
    const Clock::time_point start = Clock::now();
    try {
        try {
            rendered.before_size = size_in_bytes(goals.front().input_path);
            engine::DecodedImage photo = engine::decode_for_goals(goals);
            if (decoded) {
                decoded();
            }
            const engine::PhotoFacts facts = engine::facts_of(photo);
            const std::size_t last = goals.size() - 1;
            for (std::size_t goal = 0; goal < last; ++goal) {
                render_goal(photo, facts, goals[goal], keep_original, rendered.goals[goal]);
            }
            // The last goal takes the decoded photo over, which goes as soon as it can.
            render_goal(std::move(photo), facts, goals[last], keep_original, rendered.goals[last]);
        } catch (const std::exception& error) {
            for (RenderedGoal& goal : rendered.goals) {
                goal.failure = error.what();
            }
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
            budget_.finish(estimate, rendered.held_bytes());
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
        budget_.release(rendered.held_bytes());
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

// One batch on its way: the images' arguments and memory estimates, which have started, and
// the report and failures recorded so far.
class BatchRun {
  public:
    BatchRun(const ConversionJob& job, ConversionQueue& queue, const WorkerOptions& options)
        : job_(job),
          queue_(queue),
          options_(options),
          total_(job.selected_files.size()),
          cores_(core_count()),
          jobs_(std::max<std::size_t>(1,
                                      std::min(options.jobs == 0 ? cores_ : options.jobs, total_))),
          budget_(options.memory_budget > 0 ? options.memory_budget : default_memory_budget()),
          look_ahead_(2 * jobs_),
          report_(report_of_job(job)),
          names_(job),
          goals_(goals_of(job)),
          parts_(goal_parts(job, goals_)),
          under_way_(total_, jobs_, budget_),
          args_(total_),
          estimates_(total_, 0),
          prepared_(total_, false),
          started_(total_, false),
          pool_(jobs_, options.background_priority, kept_bytes_per_thread(jobs_, budget_)) {
        for (GoalReport& part : parts_) {
            part.report_rows.reserve(total_);
        }
    }

    void run() {
        // What an earlier batch that was killed while writing left in the folders goes first.
        engine::remove_abandoned_temporaries(job_.output_folder);
        for (std::size_t goal = 0; goals_.size() > 1 && goal < goals_.size(); ++goal) {
            engine::remove_abandoned_temporaries(names_.folder(goal));
        }
        names_.settle(current_local_time());
        for (std::size_t goal = 0; goal < goals_.size(); ++goal) {
            parts_[goal].output_folder = names_.folder(goal);
        }

        const Clock::time_point batch_start = Clock::now();
        bool interrupted = false;
        for (std::size_t index = 1; index <= total_; ++index) {
            const std::size_t position = index - 1;
            if (!started_[position] && stop_requested()) {
                interrupted = true;
                report_.stopped = true;
                report_.not_started.assign(
                    job_.selected_files.begin() + static_cast<std::ptrdiff_t>(position),
                    job_.selected_files.end());
                break;
            }
            const fs::path& input = job_.selected_files[position];
            queue_.push(ProgressStartEvent{index, total_, base::path_to_utf8(input.filename()),
                                           input, job_.output.output_format});

            const std::optional<std::string> failure =
                write_and_record(position, wait_for_turn(position));

            const double average = seconds_since(batch_start) / static_cast<double>(index);
            const double remaining = average * static_cast<double>(total_ - index);
            queue_.push(ProgressDoneEvent{index, total_, remaining, converted_images_,
                                          failed_files_.size(), failure.value_or("")});
        }
        report_.conversion_seconds = seconds_since(batch_start);
        queue_.push(done_event(interrupted));
    }

  private:
    bool stop_requested() const {
        return options_.stop_requested != nullptr && options_.stop_requested->load();
    }

    void prepare(std::size_t position) {
        if (prepared_[position]) {
            return;
        }
        prepared_[position] = true;
        std::vector<engine::ConversionArgs>& goals = args_[position];
        for (std::size_t goal = 0; goal < goals_.size(); ++goal) {
            goals.push_back(names_.conversion_args(position + 1, goal));
        }
        estimates_[position] = engine::estimate_working_memory(goals);
        if (jobs_ > 1) {
            const auto available_threads = [&under_way = under_way_, cores = cores_] {
                const std::size_t busy = under_way.running();
                return static_cast<int>(cores > busy ? cores - busy + 1 : 1);
            };
            // A grid of tiles is decoded in one long stretch, and a thread per tile costs its
            // start: each image takes its even share of the cores left over by the images that
            // decode at the same time. The images still to come count from the start, as they
            // follow within milliseconds; one that needs most of the memory budget runs alone.
            const std::size_t together =
                estimates_[position] * 2 > budget_ ? 1 : std::min(jobs_, total_ - position);
            const auto decoding_threads = [&under_way = under_way_, cores = cores_, together] {
                const std::size_t busy = std::max(together, under_way.running());
                return static_cast<int>(1 + (cores > busy ? (cores - busy) / busy : 0));
            };
            for (engine::ConversionArgs& args : goals) {
                args.available_threads = available_threads;
                args.decoding_threads = decoding_threads;
            }
        }
    }

    // The image to start next, never past the look-ahead: with several at once the largest
    // first (next_image_to_start), so that the batch does not end on them, one at a time in
    // list order, and after a stop request only the image whose turn it is.
    std::optional<std::size_t> next_to_start(std::size_t turn) {
        while (first_unstarted_ < total_ && started_[first_unstarted_]) {
            ++first_unstarted_;
        }
        const std::size_t end = std::min(total_, turn + look_ahead_ + 1);
        if (first_unstarted_ >= end) {
            return std::nullopt;
        }
        if (stop_requested()) {
            return first_unstarted_ == turn ? std::optional(turn) : std::nullopt;
        }
        if (jobs_ == 1) {
            return first_unstarted_;
        }
        for (std::size_t ahead = first_unstarted_; ahead < end; ++ahead) {
            prepare(ahead);
        }
        return next_image_to_start(estimates_, started_, first_unstarted_, end);
    }

    // Starts images while the memory budget allows. When the one chosen does not fit, nothing
    // smaller overtakes it.
    void start_what_fits(std::size_t turn) {
        for (;;) {
            const std::optional<std::size_t> position = next_to_start(turn);
            if (!position) {
                return;
            }
            prepare(*position);
            if (!under_way_.try_start(estimates_[*position])) {
                return;
            }
            started_[*position] = true;
            if (options_.on_image_started) {
                options_.on_image_started(*position + 1, under_way_.running());
            }
            pool_.submit([&under_way = under_way_, &args = args_, &estimates = estimates_,
                          keep = job_.keep_original_when_smaller, &options = options_,
                          position = *position] {
                const auto decoded = [&options, position] {
                    if (options.on_image_decoded) {
                        options.on_image_decoded(position + 1);
                    }
                };
                under_way.finish(position, estimates[position],
                                 render_image(args[position], keep, decoded));
            });
        }
    }

    // The image whose turn it is, once converted; others start meanwhile as they fit.
    RenderedImage wait_for_turn(std::size_t position) {
        std::optional<RenderedImage> rendered;
        while (!rendered) {
            start_what_fits(position);
            rendered = under_way_.wait_for(position);
        }
        if (rendered->unexpected) {
            std::rethrow_exception(rendered->unexpected);
        }
        return *std::move(rendered);
    }

    // Writes the image's outputs under their names, goal after goal, and records their outcome;
    // returns the image's failure, if any of its goals failed. The encodings are let go on
    // return.
    std::optional<std::string> write_and_record(std::size_t position, RenderedImage rendered) {
        const Clock::time_point write_start = Clock::now();
        for (std::size_t goal = 0; goal < goals_.size(); ++goal) {
            RenderedGoal& output = rendered.goals[goal];
            if (!output.failure) {
                try {
                    record_converted(position, goal, rendered, write_start);
                } catch (const std::exception& error) {
                    output.failure = error.what();
                }
            }
        }
        under_way_.written(rendered);

        // Recording a failure is outside the try: if that fails too, the batch ends.
        const double seconds = rendered.seconds + seconds_since(write_start);
        std::vector<std::pair<std::size_t, std::string>> failures;
        for (std::size_t goal = 0; goal < goals_.size(); ++goal) {
            if (const std::optional<std::string>& failure = rendered.goals[goal].failure) {
                record_failed(position, goal, seconds, *failure);
                failures.emplace_back(goal, *failure);
            }
        }
        if (failures.empty()) {
            ++converted_images_;
            return std::nullopt;
        }
        std::string failure = image_failure(failures);
        failed_files_.push_back(base::path_to_utf8(job_.selected_files[position].filename()) +
                                ": " + failure);
        return failure;
    }

    // One text of the image's failures: the message alone when every goal failed alike (the
    // photo could not be read), else each failed goal's name with its message.
    std::string image_failure(const std::vector<std::pair<std::size_t, std::string>>& failures) {
        const bool alike = failures.size() == goals_.size() &&
                           std::all_of(failures.begin(), failures.end(), [&](const auto& failure) {
                               return failure.second == failures.front().second;
                           });
        if (goals_.size() == 1 || alike) {
            return failures.front().second;
        }
        std::string text;
        for (const auto& [goal, message] : failures) {
            text += (text.empty() ? "" : "; ") + goals_[goal].preset_name + ": " + message;
        }
        return text;
    }

    // The name of the image in the summary's lists: with several goals, the goal's too.
    std::string listed_name(std::size_t position, std::size_t goal) const {
        std::string name = base::path_to_utf8(job_.selected_files[position].filename());
        if (goals_.size() > 1) {
            name += " (" + goals_[goal].preset_name + ")";
        }
        return name;
    }

    void record_converted(std::size_t position, std::size_t goal, const RenderedImage& rendered,
                          Clock::time_point write_start) {
        const fs::path& input = job_.selected_files[position];
        const RenderedGoal& output = rendered.goals[goal];
        const engine::ConversionArgs& args = args_[position][goal];
        // A goal's subfolder is made with its first output: only the subfolder, so that an
        // output folder removed during the batch is not made again.
        if (goals_.size() > 1) {
            std::error_code error;
            fs::create_directory(args.output_folder, error);
        }
        const fs::path written = engine::write_output(args, output.encoding);
        const std::int64_t after_size = size_in_bytes(written);
        const double seconds = rendered.seconds + seconds_since(write_start);
        GoalReport& part = parts_[goal];
        part.report_rows.push_back({
            .status = "OK",
            .input_name = base::path_to_utf8(input.filename()),
            .output_name = base::path_to_utf8(written.filename()),
            .input_path = base::path_to_utf8(input),
            .output_path = base::path_to_utf8(written),
            .before_size = rendered.before_size,
            .after_size = after_size,
            .processing_seconds = seconds,
            .error = "",
            .listing_check = output.listing_check,
            .kept_original = output.kept_original,
        });
        if (output.listing_check) {
            listing_checks_.push_back({listed_name(position, goal), *output.listing_check});
        }
        part.total_before += rendered.before_size;
        part.total_after += after_size;
        ++part.converted_count;
    }

    void record_failed(std::size_t position, std::size_t goal, double seconds,
                       const std::string& failure) {
        const fs::path& input = job_.selected_files[position];
        const std::string input_name = base::path_to_utf8(input.filename());
        std::error_code ignored;
        const std::uintmax_t size = fs::file_size(input, ignored);
        const std::int64_t before_size = ignored ? 0 : static_cast<std::int64_t>(size);
        GoalReport& part = parts_[goal];
        part.report_rows.push_back({
            .status = "FAILED",
            .input_name = input_name,
            .output_name = "",
            .input_path = base::path_to_utf8(input),
            .output_path = "",
            .before_size = before_size,
            .after_size = 0,
            .processing_seconds = seconds,
            .error = failure,
        });
        ++part.failed_count;
    }

    // Writes the report and tells how the batch went.
    DoneEvent done_event(bool interrupted) {
        DoneEvent done;
        if (parts_.size() == 1) {
            GoalReport& part = parts_.front();
            report_.report_rows = std::move(part.report_rows);
            report_.total_before = part.total_before;
            report_.total_after = part.total_after;
        } else {
            // The images' own sizes once each, and everything the goals made of them.
            for (const GoalReport& part : parts_) {
                report_.total_after += part.total_after;
            }
            for (std::size_t row = 0; row < parts_.front().report_rows.size(); ++row) {
                const bool made = std::any_of(
                    parts_.begin(), parts_.end(),
                    [row](const auto& part) { return part.report_rows[row].status == "OK"; });
                report_.total_before += made ? parts_.front().report_rows[row].before_size : 0;
            }
            for (const GoalReport& part : parts_) {
                done.goals.push_back({
                    .preset_name = part.preset_name,
                    .output = part.output,
                    .output_folder = part.output_folder,
                    .converted_count = part.converted_count,
                    .failed_count = part.failed_count,
                    .before_text = format_file_size(part.total_before),
                    .after_text = format_file_size(part.total_after),
                    .size_change_text = format_size_change(part.total_before, part.total_after),
                });
            }
            report_.goals = std::move(parts_);
        }
        report_.converted_count = converted_images_;
        report_.failed_count = failed_files_.size();
        done.before_text = format_file_size(report_.total_before);
        done.after_text = format_file_size(report_.total_after);
        done.size_change_text = format_size_change(report_.total_before, report_.total_after);
        done.report_path = write_conversion_report(report_);
        done.converted_count = report_.converted_count;
        done.failed_files = std::move(failed_files_);
        done.output_folder = job_.output_folder;
        done.output = job_.output;
        done.listing_checks = std::move(listing_checks_);
        done.conversion_seconds = report_.conversion_seconds;
        done.interrupted = interrupted;
        return done;
    }

    static std::vector<GoalReport> goal_parts(const ConversionJob& job,
                                              const std::vector<GoalSettings>& goals) {
        std::vector<GoalReport> parts;
        for (const GoalSettings& goal : goals) {
            GoalReport part;
            part.preset_name = goal.preset_name;
            part.preset_description = goal.preset_description;
            part.output = goal.output;
            part.output_folder = job.output_folder;
            parts.push_back(std::move(part));
        }
        return parts;
    }

    const ConversionJob& job_;
    ConversionQueue& queue_;
    const WorkerOptions& options_;
    const std::size_t total_;
    const std::size_t cores_;
    const std::size_t jobs_;
    const std::int64_t budget_;
    // Images started ahead of the one whose turn it is; their finished encodings wait in memory.
    const std::size_t look_ahead_;

    ConversionReport report_;
    OutputNames names_;
    const std::vector<GoalSettings> goals_;
    std::vector<GoalReport> parts_;  // each goal's rows and totals, in the order of goals_
    std::size_t converted_images_ = 0;
    std::vector<std::string> failed_files_;
    std::vector<CheckedImage> listing_checks_;

    ImagesUnderWay under_way_;
    std::vector<std::vector<engine::ConversionArgs>> args_;  // of each image, one per goal
    std::vector<std::int64_t> estimates_;
    std::vector<bool> prepared_;
    std::vector<bool> started_;
    std::size_t first_unstarted_ = 0;  // every image before it has started
    // Declared last, so that its threads are joined before what they use goes away.
    ImagePool pool_;
};

void run_batch(const ConversionJob& job, ConversionQueue& queue, const WorkerOptions& options) {
    if (options.background_priority) {
        lower_thread_to_background_priority();
    }
    BatchRun(job, queue, options).run();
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
