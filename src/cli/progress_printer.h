#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "batch/job.h"

namespace quorvel::cli {

enum class ProgressStyle {
    Lines,  // one line per event, for pipes, files and the scripts that read them
    Live,   // one line on a terminal, rewritten in place; failures on lines of their own
    Quiet,  // failures and the summary only
};

// Shows the worker's events the way the terminal program prints them. Every file name and
// failure text is shown with its control characters escaped.
class ProgressPrinter {
  public:
    // `total` is the number of images in the batch; `columns` gives the terminal's current
    // width, for the live line.
    ProgressPrinter(std::ostream& out, std::ostream& err, ProgressStyle style, std::size_t total,
                    std::function<std::size_t()> columns = {});

    void show(const batch::ConversionEvent& event);

  private:
    void show_start(const batch::ProgressStartEvent& start);
    void show_image_done(const batch::ProgressDoneEvent& done);
    void show_summary(const batch::DoneEvent& done);
    void show_fatal_error(const batch::FatalErrorEvent& fatal);
    void clear_live_line();

    std::ostream& out_;
    std::ostream& err_;
    ProgressStyle style_;
    std::size_t total_;
    std::function<std::size_t()> columns_;
    std::string current_name_;
    std::optional<double> remaining_seconds_;
    std::size_t failed_so_far_ = 0;
    bool live_line_shown_ = false;
};

}  // namespace quorvel::cli
