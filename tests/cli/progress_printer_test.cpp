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
    "Failed: shoe-side.png: No such file or directory\n"
    "Report: /out/Quorvel_Report_2025-03-07_14-05-09.txt\n"
    "Done. 2 images saved successfully. Saved: 1.95 KB (66.7%). Time: 1.2 seconds. Report "
    "saved. 1 image(s) failed.\n";

TEST(ProgressPrinter, LinesOutsideATerminalStayOnePerEvent) {
    EXPECT_EQ(print(ProgressStyle::Lines, batch_of_three()).out,
              "[1/3] shoe-front.jpg\n"
              "[1/3] converted, estimated time left: about 2 min\n"
              "[2/3] shoe-side.png\n"
              "[2/3] failed, estimated time left: about 20 sec\n"
              "[3/3] shoe-top.webp\n"
              "[3/3] converted\n" +
                  SUMMARY);
}

TEST(ProgressPrinter, LiveLineIsRewrittenAndFailuresGetLinesOfTheirOwn) {
    EXPECT_EQ(print(ProgressStyle::Live, batch_of_three()).out,
              "\r[1/3] shoe-front.jpg\x1b[K"
              "\r[2/3] shoe-side.png  about 2 min left\x1b[K"
              "\r[2/3] shoe-side.png failed: No such file or directory\x1b[K\n"
              "\r[3/3] shoe-top.webp  about 20 sec left\x1b[K"
              "\r\x1b[K" +
                  SUMMARY);
}

TEST(ProgressPrinter, QuietPrintsOnlyFailuresAndTheSummary) {
    EXPECT_EQ(print(ProgressStyle::Quiet, batch_of_three()).out, SUMMARY);
}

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
        for (std::string line; std::getline(lines, line, '\r');) {
            if (line.empty()) {
                continue;
            }
            ASSERT_TRUE(line.ends_with("\x1b[K")) << line;
            const std::string shown = line.substr(0, line.size() - 3);
            EXPECT_LT(display_width(shown), columns) << shown;
            EXPECT_TRUE(shown.starts_with("[")) << shown;
        }
        if (columns >= 40) {
            EXPECT_THAT(printed.out, HasSubstr(".jpg  about 2 min left"));
        }
    }
}

TEST(ProgressPrinter, NamesAndFailureTextsAreShownEscapedInEveryStyle) {
    const std::vector<ConversionEvent> events = {
        batch::ProgressStartEvent{1, 1, "evil\x1b]0;pwned\x07\n.jpg", "evil",
                                  settings::OutputFormat::Jpg},
        batch::ProgressDoneEvent{1, 1, 0.0, 0, 1},
        [] {
            batch::DoneEvent done = done_event(0, {"evil\x1b]0;pwned\x07\n.jpg: bad \xff"});
            done.report_path = "/out\r/Quorvel_Report_2025-03-07_14-05-09.txt";
            return done;
        }(),
    };
    for (ProgressStyle style : {ProgressStyle::Lines, ProgressStyle::Live, ProgressStyle::Quiet}) {
        SCOPED_TRACE(static_cast<int>(style));
        const std::string out = print(style, events, 80, 1).out;
        EXPECT_THAT(out, Not(HasSubstr("\x07")));
        EXPECT_THAT(out, Not(HasSubstr("\xff")));
        EXPECT_THAT(out, Not(HasSubstr("\x1b]")));
        EXPECT_THAT(out, HasSubstr("Failed: evil\\x1B]0;pwned\\x07\\n.jpg: bad \\xFF\n"));
        EXPECT_THAT(out, HasSubstr("Report: /out\\r/Quorvel_Report_"));
        if (style != ProgressStyle::Quiet) {
            EXPECT_THAT(out, HasSubstr("] evil\\x1B]0;pwned\\x07\\n.jpg"));
        }
    }
    const Printed fatal =
        print(ProgressStyle::Lines, {batch::FatalErrorEvent{"cannot write /out/\x1b[2J"}});
    EXPECT_EQ(fatal.out, "");
    EXPECT_EQ(fatal.err, "cannot write /out/\\x1B[2J\n");
}

TEST(ProgressPrinter, AnInterruptedBatchSaysHowFarItCame) {
    batch::DoneEvent done = done_event(2, {"b.jpg: broken"});
    done.interrupted = true;
    for (ProgressStyle style : {ProgressStyle::Lines, ProgressStyle::Live, ProgressStyle::Quiet}) {
        SCOPED_TRACE(static_cast<int>(style));
        const std::string out = print(style, {done}, 80, 1000).out;
        EXPECT_EQ(out,
                  "Failed: b.jpg: broken\n"
                  "Report: /out/Quorvel_Report_2025-03-07_14-05-09.txt\n"
                  "Interrupted: 3 of 1000 images processed.\n");
    }
}

}  // namespace
}  // namespace quorvel::cli
