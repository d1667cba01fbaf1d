#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "batch/conversion_queue.h"
#include "batch/job.h"

namespace quorvel::batch {

struct WorkerOptions {
    // How many images are converted at the same time; 0 means one per CPU the process may
    // use (base::usable_cpu_count). Whatever the number, the names, the events and the report
    // are those of one image after the other.
    std::size_t jobs = 0;
    // The memory that the images under way may hold together, estimated from their headers;
    // 0 means default_memory_budget().
    std::int64_t memory_budget = 0;
    // Once this turns true, no further image is started: the images under way are finished,
    // and the batch ends as usual with the report of the images processed and "done", whose
    // `interrupted` is then true.
    const std::atomic<bool>* stop_requested = nullptr;
    // Whether the batch's threads lower themselves to background priority, so that a batch on
    // every core leaves the window responsive. Off (the terminal program), they keep the
    // priority of the calling thread: the one the user started the program with.
    bool background_priority = true;
    // Told, on the worker thread, each time an image starts converting: its 1-based index and
    // how many images are converting now, itself included.
    std::function<void(std::size_t index, std::size_t converting)> on_image_started = {};
    // Told, on the thread that converts it, each time an image has been decoded: its 1-based
    // index. An image is decoded once for every goal of the job.
    std::function<void(std::size_t index)> on_image_decoded = {};
};

// The body of the worker thread: converts the job's images, several at once on a pool of its
// own, writes the report and tells everything through events on the queue. Each image is
// decoded once and then made for every goal of the job, one goal after the other. Results are
// taken in list order: an image gets its output names, its events and its report rows only
// after every image before it. A failed
// image is recorded and the batch goes on; any other failure ends the batch with one "fatal_error".
// Either "done" or "fatal_error" is the last event, and exactly one of them is posted.
void run_conversion_worker(const ConversionJob& job, ConversionQueue& queue,
                           const WorkerOptions& options = {});

}  // namespace quorvel::batch
