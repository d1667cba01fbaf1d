#pragma once

#include <atomic>

#include "batch/conversion_queue.h"
#include "batch/job.h"

namespace quorvel::batch {

struct WorkerOptions {
    // Once this turns true, no further image is started: the images under way are finished,
    // and the batch ends as usual with the report of the images processed and "done", whose
    // `interrupted` is then true.
    const std::atomic<bool>* stop_requested = nullptr;
};

// The body of the worker thread: converts the job's images in order, writes the report and
// tells everything through events on the queue. A failed image is recorded and the batch
// goes on; any other failure ends the batch with one "fatal_error". Either "done" or
// "fatal_error" is the last event, and exactly one of them is posted.
void run_conversion_worker(const ConversionJob& job, ConversionQueue& queue,
                           const WorkerOptions& options = {});

}  // namespace quorvel::batch
