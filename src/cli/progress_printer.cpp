/*
 * Turns the conversion worker's events into text on two streams. A start event leaves the escaped
 * name in `current_name_`, and the done event that follows uses it, so events must come in pairs,
 * one image at a time. Each outcome is kept in `processed_`, from which a fatal error is reported.
 * `live_line_shown_` records an unfinished line on the terminal, which is erased before other text
 * is printed. Output on `out_` is flushed before `err_` is written, so that the two keep their
 * order when they share a terminal.
 */
#include "cli/progress_printer.h"

#include <utility>

#include "base/text.h"
#include "batch/formatting.h"
#include "batch/summary.h"
#include "cli/terminal_text.h"

namespace quorvel::cli {
namespace {

// Erases from the cursor to the end of the line.
constexpr std::string_view CLEAR_TO_END = "\x1b[K";
// Stands in when no width callback was given or when it answers 0 for an unknown width.
constexpr std::size_t DEFAULT_COLUMNS = 80;
// Below this the name is not worth shortening further: the estimate goes first.
constexpr std::size_t MIN_NAME_COLUMNS = 12;

std::string counter(std::size_t index, std::size_t total) {
    std::string text = "[";
    text += std::to_string(index);
    text += '/';
    text += std::to_string(total);
    text += "] ";
    return text;
}

}  // namespace

ProgressPrinter::ProgressPrinter(std::ostream& out, std::ostream& err, ProgressStyle style,
                                 std::size_t total, std::function<std::size_t()> columns)
    : out_(out), err_(err), style_(style), total_(total), columns_(std::move(columns)) {}

void ProgressPrinter::show(const batch::ConversionEvent& event) {
    if (const auto* start = std::get_if<batch::ProgressStartEvent>(&event)) {
        show_start(*start);
    } else if (const auto* done = std::get_if<batch::ProgressDoneEvent>(&event)) {
        show_image_done(*done);
    } else if (const auto* result = std::get_if<batch::DoneEvent>(&event)) {
        show_summary(*result);
    } else if (const auto* fatal = std::get_if<batch::FatalErrorEvent>(&event)) {
        show_fatal_error(*fatal);
    }
}

void ProgressPrinter::show_start(const batch::ProgressStartEvent& start) {
    // Stored before the style is looked at, because Quiet prints no start but still needs the name
    // for a failure.
    current_name_ = escape_control_characters(start.name);
    if (style_ == ProgressStyle::Lines) {
        out_ << counter(start.index, start.total) << current_name_ << std::endl;
        return;
    }
    if (style_ != ProgressStyle::Live) {
        return;
    }
    // The line must never wrap: a carriage return only goes back to the start of the last row.
    std::size_t columns = columns_ ? columns_() : 0;
    // One column stays free, so 80 columns leave room for 79. The width is at least 1 here, which
    // keeps the unsigned subtraction from wrapping.
    const std::size_t room = (columns == 0 ? DEFAULT_COLUMNS : columns) - 1;
    const std::string head = counter(start.index, start.total);
    std::string tail;
    // There is no estimate before the first image is done, so the first line has no tail.
    if (remaining_seconds_) {
        tail = "  ";
        tail += batch::format_estimated_time_left(*remaining_seconds_);
        tail += " left";
    }
    // With a head of 7 columns and a tail of 14, the line needs 7 + 14 + 12 = 33. On a terminal of
    // 30 columns the room is 29, so the estimate is dropped and the name gets 29 - 7 = 22.
    if (display_width(head) + display_width(tail) + MIN_NAME_COLUMNS > room) {
        tail.clear();
    }
    const std::size_t used = display_width(head) + display_width(tail);
    const std::string name = fit_to_width(current_name_, used < room ? room - used : 0);
    // The whole line is fitted once more for a terminal narrower than the counter itself. Erasing
    // after the text removes what a longer line before it left behind.
    out_ << '\r' << fit_to_width(head + name + tail, room) << CLEAR_TO_END << std::flush;
    live_line_shown_ = true;
}

void ProgressPrinter::show_image_done(const batch::ProgressDoneEvent& done) {
    // The event carries a running total, so a failure shows as a rise: from 2 to 3 this image
    // failed, from 3 to 3 it was saved. The stored total must be updated for each event, in every
    // style.
    const bool failed = done.failed_count > failed_so_far_;
    failed_so_far_ = done.failed_count;
    remaining_seconds_ = done.remaining_seconds;
    const std::string failure = failed ? escape_control_characters(done.failure) : "";
    processed_.push_back({current_name_, !failed, failure});
    if (style_ == ProgressStyle::Lines) {
        out_ << counter(done.index, done.total) << (failed ? "failed" : "converted");
        if (done.index < done.total) {
            out_ << ", estimated time left: "
                 << batch::format_estimated_time_left(done.remaining_seconds);
        }
        out_ << std::endl;
    }
    if (!failed) {
        return;
    }
    if (style_ == ProgressStyle::Live) {
        // Over the live line, which the next image draws again below it.
        clear_live_line();
        out_ << std::flush;
        err_ << counter(done.index, done.total) << current_name_ << " failed";
        if (!failure.empty()) {
            err_ << ": " << failure;
        }
        err_ << std::endl;
    } else {
        show_failure(processed_.back());
    }
}

void ProgressPrinter::show_failure(const Processed& image) {
    err_ << "Failed: " << image.name;
    if (!image.failure.empty()) {
        err_ << ": " << image.failure;
    }
    err_ << std::endl;
}

void ProgressPrinter::show_summary(const batch::DoneEvent& done) {
    clear_live_line();
    out_ << std::flush;
    if (style_ == ProgressStyle::Live) {
        // The failures went by among the progress; here they are together.
        for (const std::string& failure : done.failed_files) {
            err_ << "Failed: " << escape_control_characters(failure) << "\n";
        }
        err_ << std::flush;
    }
    out_ << "Report: " << escape_control_characters(base::path_to_utf8(done.report_path)) << "\n";
    if (done.interrupted) {
        // Images the batch never reached are in neither count: 5 converted and 1 failed out of 20
        // print "6 of 20".
        const std::size_t processed = done.converted_count + done.failed_files.size();
        out_ << "Interrupted: " << processed << " of " << total_ << " images processed."
             << std::endl;
    } else {
        out_ << batch::conversion_status_text(done) << std::endl;
    }
    for (const std::string& line : batch::goal_outcome_lines(done)) {
        out_ << escape_control_characters(line) << "\n";
    }
    for (const std::string& line : batch::listing_check_lines(done)) {
        out_ << escape_control_characters(line) << "\n";
    }
    out_ << std::flush;
}

void ProgressPrinter::show_fatal_error(const batch::FatalErrorEvent& fatal) {
    clear_live_line();
    out_ << std::flush;
    err_ << escape_control_characters(fatal.error) << "\n";
    // Without a report, this is the only account of what the batch did.
    if (processed_.empty()) {
        err_ << "No image was processed before the batch stopped." << std::endl;
        return;
    }
    // Failures are listed again here in batch order among the saved images, even though each was
    // already shown when it happened.
    std::size_t failed = 0;
    for (const Processed& image : processed_) {
        failed += image.saved ? 0 : 1;
    }
    err_ << "Processed before the batch stopped: " << processed_.size() - failed << " saved, "
         << failed << " failed, of " << total_ << " images.\n";
    for (const Processed& image : processed_) {
        if (image.saved) {
            err_ << "Saved: " << image.name << "\n";
        } else {
            show_failure(image);
        }
    }
    err_ << std::flush;
}

// Does nothing without a live line, so the other styles can call it too. It does not flush;
// callers do that before they write to `err_`.
void ProgressPrinter::clear_live_line() {
    if (live_line_shown_) {
        out_ << '\r' << CLEAR_TO_END;
        live_line_shown_ = false;
    }
}

}  // namespace quorvel::cli
