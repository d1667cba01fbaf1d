#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "batch/job.h"

namespace quorvel::cli {

enum class ProgressStyle {
    Lines,  // one line per event, for pipes, files and the scripts that read them
    Live,   // one line on a terminal, rewritten in place; failures listed again at the end
    Quiet,  // failures and the summary only
};

// Shows the worker's events the way the terminal program prints them: the progress and the
// summary on `out`, each failure on `err` as it happens, and at an unexpected end the error
// with every image processed before it. Every file name and failure text is shown with its
// control characters escaped. A stream that fails (a closed pipe) only stops showing.
class ProgressPrinter {
  public:
    // `total` is the number of images in the batch; `columns` gives the terminal's current
    // width, for the live line.
    ProgressPrinter(std::ostream& out, std::ostream& err, ProgressStyle style, std::size_t total,
                    std::function<std::size_t()> columns = {});

    void show(const batch::ConversionEvent& event);

  private:
    struct Processed {
        std::string name;  // escaped
        bool saved = false;
        std::string failure;  // escaped
    };

    void show_start(const batch::ProgressStartEvent& start);
    void show_image_done(const batch::ProgressDoneEvent& done);
    void show_failure(const Processed& image);
    void show_summary(const batch::DoneEvent& done);
    void show_fatal_error(const batch::FatalErrorEvent& fatal);
    void clear_live_line();

    std::ostream& out_;
    std::ostream& err_;
    ProgressStyle style_;
    std::size_t total_;
    std::function<std::size_t()> columns_;
    std::string current_name_;
    std::vector<Processed> processed_;  // in batch order
    std::optional<double> remaining_seconds_;
    std::size_t failed_so_far_ = 0;
    bool live_line_shown_ = false;
};

}  // namespace quorvel::cli
