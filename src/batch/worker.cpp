#include "batch/worker.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "batch/formatting.h"
#include "batch/report.h"
#include "engine/naming.h"
#include "engine/pipeline.h"
#include "settings/text.h"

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

void run_batch(const ConversionJob& job, ConversionQueue& queue, const WorkerOptions& options) {
    const std::size_t total = job.selected_files.size();
    std::size_t converted_count = 0;
    std::vector<std::string> failed_files;
    std::vector<ReportRow> rows;
    std::int64_t total_before = 0;
    std::int64_t total_after = 0;
    rows.reserve(total);

    const Clock::time_point batch_start = Clock::now();
    bool interrupted = false;
    for (std::size_t index = 1; index <= total; ++index) {
        if (options.stop_requested != nullptr && options.stop_requested->load()) {
            interrupted = true;
            break;
        }
        const fs::path& input = job.selected_files[index - 1];
        const std::string input_name = text::path_to_utf8(input.filename());
        queue.push(ProgressStartEvent{index, total, input_name, input, job.output_format});
        const Clock::time_point image_start = Clock::now();

        std::optional<std::string> failure;
        try {
            const std::int64_t before_size = size_in_bytes(input);
            engine::ConversionArgs args;
            args.input_path = input;
            args.output_folder = job.output_folder;
            args.output_format = job.output_format;
            args.max_width = job.max_width;
            args.quality = job.quality;
            args.square_mode = job.square_mode;
            args.target_bytes = job.target_bytes;
            args.watermark_text = job.watermark_text;
            args.watermark_position = job.watermark_position;
            args.watermark_size = job.watermark_size;
            // Failed images keep their number, so the numbering follows the list.
            args.output_stem = engine::build_output_stem(
                engine::input_stem(input), job.filename_prefix, static_cast<long long>(index));
            const fs::path output = engine::convert_single_image(args);
            const std::int64_t after_size = size_in_bytes(output);
            const double seconds = seconds_since(image_start);

            rows.push_back({"OK", input_name, text::path_to_utf8(output.filename()),
                            text::path_to_utf8(input), text::path_to_utf8(output), before_size,
                            after_size, seconds, ""});
            total_before += before_size;
            total_after += after_size;
            ++converted_count;
        } catch (const std::exception& error) {
            failure = error.what();
        }

        // Recording a failure is outside the try: if that fails too, the batch ends.
        if (failure) {
            const double seconds = seconds_since(image_start);
            std::error_code ignored;
            const std::uintmax_t size = fs::file_size(input, ignored);
            const std::int64_t before_size = ignored ? 0 : static_cast<std::int64_t>(size);
            failed_files.push_back(input_name + ": " + *failure);
            rows.push_back({"FAILED", input_name, "", text::path_to_utf8(input), "", before_size, 0,
                            seconds, *failure});
        }

        const double average = seconds_since(batch_start) / static_cast<double>(index);
        const double remaining = average * static_cast<double>(total - index);
        queue.push(
            ProgressDoneEvent{index, total, remaining, converted_count, failed_files.size()});
    }
    const double conversion_seconds = seconds_since(batch_start);

    DoneEvent done;
    done.before_text = format_file_size(total_before);
    done.after_text = format_file_size(total_after);
    done.size_change_text = format_size_change(total_before, total_after);
    done.report_path = write_conversion_report(
        job.output_folder, rows, job.preset_name, job.preset_description, job.filename_prefix,
        job.watermark_text, job.watermark_position, job.watermark_size, job.output_format,
        job.max_width, job.quality, job.target_bytes, total_before, total_after, converted_count,
        failed_files.size(), conversion_seconds);
    done.converted_count = converted_count;
    done.failed_files = std::move(failed_files);
    done.output_folder = job.output_folder;
    done.watermark_text = job.watermark_text;
    done.watermark_position = job.watermark_position;
    done.watermark_size = job.watermark_size;
    done.target_bytes = job.target_bytes;
    done.conversion_seconds = conversion_seconds;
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
