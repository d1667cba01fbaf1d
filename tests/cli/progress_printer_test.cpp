/*
 * Checks the exact text that ProgressPrinter writes for a batch, in its Lines, Live and Quiet
 * styles. Each test builds a list of conversion events by hand and passes it to print(), which
 * shows them in order to a fresh printer and returns what reached the two streams. No images are
 * converted, so names, estimates and counts are simply what the events say. The events must
 * therefore agree with each other, and with the total given to print(), as those of a real batch
 * would.
 */
#include "cli/progress_printer.h"

#include <sstream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "batch/formatting.h"
#include "cli/terminal_text.h"

namespace quorvel::cli {
namespace {

using batch::ConversionEvent;
using ::testing::HasSubstr;
using ::testing::Not;

batch::DoneEvent done_event(std::size_t converted, std::vector<std::string> failed) {
    batch::DoneEvent done;
    done.converted_count = converted;
    done.failed_files = std::move(failed);
    done.report_path = "/out/Quorvel_Report_2025-03-07_14-05-09.txt";
    done.output_folder = "/out";
    done.size_change_text = batch::format_size_change(3000, 1000);
    done.conversion_seconds = 1.25;
    return done;
}

// Three images; the second fails; estimates of 130 and 20 seconds.
std::vector<ConversionEvent> batch_of_three() {
    return {
        batch::ProgressStartEvent{1, 3, "shoe-front.jpg", "/in/shoe-front.jpg",
                                  settings::OutputFormat::Jpg},
        batch::ProgressDoneEvent{1, 3, 130.0, 1, 0},
        batch::ProgressStartEvent{2, 3, "shoe-side.png", "/in/shoe-side.png",
                                  settings::OutputFormat::Jpg},
        batch::ProgressDoneEvent{2, 3, 20.0, 1, 1, "No such file or directory"},
        batch::ProgressStartEvent{3, 3, "shoe-top.webp", "/in/shoe-top.webp",
                                  settings::OutputFormat::Jpg},
        batch::ProgressDoneEvent{3, 3, 0.0, 2, 1},
        done_event(2, {"shoe-side.png: No such file or directory"}),
    };
}

struct Printed {
    std::string out;
    std::string err;
};

// The printer gets its width from a callback, so a test can set any terminal width without a
// terminal. The total is passed separately from the events and has to match the one they carry;
// the default of 3 suits batch_of_three().
Printed print(ProgressStyle style, const std::vector<ConversionEvent>& events,
              std::size_t columns = 80, std::size_t total = 3) {
    std::ostringstream out;
    std::ostringstream err;
    ProgressPrinter printer(out, err, style, total, [columns] { return columns; });
    for (const ConversionEvent& event : events) {
        printer.show(event);
    }
    return {out.str(), err.str()};
}

const std::string SUMMARY =
    "Report: /out/Quorvel_Report_2025-03-07_14-05-09.txt\n"
    "Done. 2 images saved successfully. Saved: 1.95 KB (66.7%). Time: 1.2 seconds. Report "
    "saved. 1 image(s) failed.\n";
const std::string FAILURE = "Failed: shoe-side.png: No such file or directory\n";

// Progress and summary on standard output, failures on standard error as they happen.
TEST(ProgressPrinter, LinesOutsideATerminalStayOnePerEvent) {
    const Printed printed = print(ProgressStyle::Lines, batch_of_three());
    // The estimate stands on the line of the image just finished: 130 seconds reads as about 2
    // min. The last image has an estimate of 0, and its line leaves the estimate out.
    EXPECT_EQ(printed.out,
              "[1/3] shoe-front.jpg\n"
              "[1/3] converted, estimated time left: about 2 min\n"
              "[2/3] shoe-side.png\n"
              "[2/3] failed, estimated time left: about 20 sec\n"
              "[3/3] shoe-top.webp\n"
              "[3/3] converted\n" +
                  SUMMARY);
    EXPECT_EQ(printed.err, FAILURE);
}

// Here an estimate shows up only with the next image's start, so the 130 seconds from image 1
// appear beside image 2. Each rewrite begins with a carriage return and ends with the
// erase-to-end-of-line sequence, which removes the rest of a longer previous line. The bare
// erasures clear the live line before the failure text and before the summary, which would
// otherwise continue on it.
TEST(ProgressPrinter, LiveLineIsRewrittenAndFailuresGetLinesOfTheirOwn) {
    const Printed printed = print(ProgressStyle::Live, batch_of_three());
    EXPECT_EQ(printed.out,
              "\r[1/3] shoe-front.jpg\x1b[K"
              "\r[2/3] shoe-side.png  about 2 min left\x1b[K"
              "\r\x1b[K"
              "\r[3/3] shoe-top.webp  about 20 sec left\x1b[K"
              "\r\x1b[K" +
                  SUMMARY);
    // Once as it happens, and again with the others before the summary.
    EXPECT_EQ(printed.err, "[2/3] shoe-side.png failed: No such file or directory\n" + FAILURE);
}

TEST(ProgressPrinter, QuietPrintsOnlyFailuresAndTheSummary) {
    const Printed printed = print(ProgressStyle::Quiet, batch_of_three());
    EXPECT_EQ(printed.out, SUMMARY);
    EXPECT_EQ(printed.err, FAILURE);
}

// The 57-character name is too long even for 80 columns: "[2/2] " takes 6 and "  about 2 min left"
// 18, making 81. The width must stay strictly below the column count, so the last column is left
// free.
TEST(ProgressPrinter, LiveLineNeverWrapsOnANarrowTerminal) {
    const std::string name = "a_product_photo_with_a_name_much_longer_than_the_line.jpg";
    for (std::size_t columns : {80u, 40u, 24u, 12u}) {
        SCOPED_TRACE(columns);
        const Printed printed =
            print(ProgressStyle::Live,
                  {batch::ProgressStartEvent{1, 2, name, name, settings::OutputFormat::Jpg},
                   batch::ProgressDoneEvent{1, 2, 130.0, 1, 0},
                   batch::ProgressStartEvent{2, 2, name, name, settings::OutputFormat::Jpg}},
                  columns, 2);
        std::istringstream lines(printed.out);
        // Splitting at carriage returns yields one piece per rewrite, with an empty one before the
        // first. These events hold no failure and no end of batch, so no bare erasure is expected
        // and each piece must start with its counter.
        for (std::string line; std::getline(lines, line, '\r');) {
            if (line.empty()) {
                continue;
            }
            ASSERT_TRUE(line.ends_with("\x1b[K")) << line;
            // The erase sequence is three bytes, ESC [ K, and takes up no columns, so it is cut
            // off before measuring.
            const std::string shown = line.substr(0, line.size() - 3);
            EXPECT_LT(display_width(shown), columns) << shown;
            EXPECT_TRUE(shown.starts_with("[")) << shown;
        }
        // At 40 columns, counter and estimate use 24 of the 39 available, leaving 15 for a
        // shortened name that still keeps its extension. At 24 columns those two alone would
        // already reach the limit.
        if (columns >= 40) {
            EXPECT_THAT(printed.out, HasSubstr(".jpg  about 2 min left"));
        }
    }
}

// The hostile bytes come in by three routes: the image name, the failure reason and the report
// path.
TEST(ProgressPrinter, NamesAndFailureTextsAreShownEscapedInEveryStyle) {
    const std::vector<ConversionEvent> events = {
        batch::ProgressStartEvent{1, 1, "evil\x1b]0;pwned\x07\n.jpg", "evil",
                                  settings::OutputFormat::Jpg},
        batch::ProgressDoneEvent{1, 1, 0.0, 0, 1, "bad \xff"},
        [] {
            batch::DoneEvent done = done_event(0, {"evil\x1b]0;pwned\x07\n.jpg: bad \xff"});
            done.report_path = "/out\r/Quorvel_Report_2025-03-07_14-05-09.txt";
            return done;
        }(),
    };
    for (ProgressStyle style : {ProgressStyle::Lines, ProgressStyle::Live, ProgressStyle::Quiet}) {
        SCOPED_TRACE(static_cast<int>(style));
        const Printed printed = print(style, events, 80, 1);
        const std::string both = printed.out + printed.err;
        EXPECT_THAT(both, Not(HasSubstr("\x07")));
        EXPECT_THAT(both, Not(HasSubstr("\xff")));
        // A lone ESC can't be forbidden, since the live style writes its own erase sequences; ESC
        // followed by "]" can only have come from the name.
        EXPECT_THAT(both, Not(HasSubstr("\x1b]")));
        EXPECT_THAT(printed.err, HasSubstr("Failed: evil\\x1B]0;pwned\\x07\\n.jpg: bad \\xFF\n"));
        EXPECT_THAT(printed.out, HasSubstr("Report: /out\\r/Quorvel_Report_"));
        // The "] " before the name ties this check to a counter line rather than the summary's
        // "Failed:" line; Quiet prints no counter lines.
        if (style != ProgressStyle::Quiet) {
            EXPECT_THAT(both, HasSubstr("] evil\\x1B]0;pwned\\x07\\n.jpg"));
        }
    }
}

// The processed count includes failures: 2 converted and 1 failed make 3 of 1000. The
// "Interrupted" line must come last, directly after the report path, so the usual "Done." sentence
// cannot stand between or after them.
TEST(ProgressPrinter, AnInterruptedBatchSaysHowFarItCame) {
    batch::DoneEvent done = done_event(2, {"b.jpg: broken"});
    done.interrupted = true;
    const std::vector<ConversionEvent> events = {
        batch::ProgressStartEvent{1, 1000, "a.jpg", "a.jpg", settings::OutputFormat::Jpg},
        batch::ProgressDoneEvent{1, 1000, 9.0, 1, 0},
        batch::ProgressStartEvent{2, 1000, "b.jpg", "b.jpg", settings::OutputFormat::Jpg},
        batch::ProgressDoneEvent{2, 1000, 9.0, 1, 1, "broken"},
        batch::ProgressStartEvent{3, 1000, "c.jpg", "c.jpg", settings::OutputFormat::Jpg},
        batch::ProgressDoneEvent{3, 1000, 9.0, 2, 1},
        done,
    };
    for (ProgressStyle style : {ProgressStyle::Lines, ProgressStyle::Live, ProgressStyle::Quiet}) {
        SCOPED_TRACE(static_cast<int>(style));
        const Printed printed = print(style, events, 80, 1000);
        EXPECT_THAT(printed.out,
                    ::testing::EndsWith("Report: /out/Quorvel_Report_2025-03-07_14-05-09.txt\n"
                                        "Interrupted: 3 of 1000 images processed.\n"));
        EXPECT_THAT(printed.err, ::testing::EndsWith("Failed: b.jpg: broken\n"));
    }
}

// Without a report, standard error is the batch's only account: what was saved before the
// error, and each failure with its reason, in batch order.
TEST(ProgressPrinter, AnUnexpectedEndTellsWhatWasSavedAndWhatFailed) {
    // The fourth image starts but never finishes, so it counts as neither saved nor failed, and
    // d.jpg is missing from the expected account. A fatal error ends the list in place of a done
    // event.
    const std::vector<ConversionEvent> events = {
        batch::ProgressStartEvent{1, 5, "a.jpg", "a.jpg", settings::OutputFormat::Jpg},
        batch::ProgressDoneEvent{1, 5, 9.0, 1, 0},
        batch::ProgressStartEvent{2, 5, "b\x1b.jpg", "b.jpg", settings::OutputFormat::Jpg},
        batch::ProgressDoneEvent{2, 5, 9.0, 1, 1, "broken"},
        batch::ProgressStartEvent{3, 5, "c.jpg", "c.jpg", settings::OutputFormat::Jpg},
        batch::ProgressDoneEvent{3, 5, 9.0, 2, 1},
        batch::ProgressStartEvent{4, 5, "d.jpg", "d.jpg", settings::OutputFormat::Jpg},
        batch::FatalErrorEvent{"/out/Quorvel_Report_1.txt: No such file or \x1b[2J"},
    };
    const std::string account =
        "/out/Quorvel_Report_1.txt: No such file or \\x1B[2J\n"
        "Processed before the batch stopped: 2 saved, 1 failed, of 5 images.\n"
        "Saved: a.jpg\n"
        "Failed: b\\x1B.jpg: broken\n"
        "Saved: c.jpg\n";
    for (ProgressStyle style : {ProgressStyle::Lines, ProgressStyle::Live, ProgressStyle::Quiet}) {
        SCOPED_TRACE(static_cast<int>(style));
        const Printed printed = print(style, events, 80, 5);
        EXPECT_THAT(printed.err, ::testing::EndsWith(account));
        EXPECT_THAT(printed.out, Not(HasSubstr("Report:")));
        // The capital letter matters: the Lines style does write a lowercase "failed" to standard
        // output as progress.
        EXPECT_THAT(printed.out, Not(HasSubstr("Failed")));
    }
    // With no finished image there is nothing to list, so one sentence replaces both the counts
    // and the per-image lines.
    const Printed at_once = print(ProgressStyle::Lines, {batch::FatalErrorEvent{"no memory"}});
    EXPECT_EQ(at_once.out, "");
    EXPECT_EQ(at_once.err, "no memory\nNo image was processed before the batch stopped.\n");
}

}  // namespace
}  // namespace quorvel::cli
