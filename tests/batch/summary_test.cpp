/*
 * Checks the sentences shown when a batch ends: the short status line, the longer result
 * paragraph, the listing check lines and the wording for a stopped batch. done_event makes the
 * finished batch from counts, byte sizes and a time, and a test then adds a watermark text, a
 * target size or listing checks. The expected texts are written out in full, so a change of
 * wording, order or rounding shows up here.
 */
#include "batch/summary.h"

#include <gtest/gtest.h>

#include "batch/formatting.h"

namespace quorvel::batch {
namespace {

// The size texts come from the real formatting functions, so the expected sentences depend on
// their rounding too. Position and size of the watermark are chosen but its text is left empty,
// and it must go unmentioned until a test sets the text.
DoneEvent done_event(std::size_t converted, std::size_t failed, std::int64_t before,
                     std::int64_t after, double seconds) {
    DoneEvent done;
    done.converted_count = converted;
    for (std::size_t i = 0; i < failed; ++i) {
        done.failed_files.push_back(std::to_string(i) + ".jpg: broken");
    }
    done.report_path = "/out/Quorvel_Report_2025-03-07_14-05-09.txt";
    done.output_folder = "/out";
    done.before_text = format_file_size(before);
    done.after_text = format_file_size(after);
    done.size_change_text = format_size_change(before, after);
    done.output.watermark.position = settings::WatermarkPosition::BottomRight;
    done.output.watermark.size = settings::WatermarkSize::Normal;
    done.conversion_seconds = seconds;
    return done;
}

// The singular is for exactly one image; zero takes the plural.
TEST(Summary, CountSentence) {
    EXPECT_EQ(conversion_count_sentence(0), "0 images saved successfully.");
    EXPECT_EQ(conversion_count_sentence(1), "1 image saved successfully.");
    EXPECT_EQ(conversion_count_sentence(2), "2 images saved successfully.");
}

TEST(Summary, AllConvertedWithoutWatermarkOrTarget) {
    // 8264000 bytes are 7.88 MB and 1553000 are 1.48 MB; the difference of 6711000 is 6.40 MB, or
    // 81.2% of the size before.
    const DoneEvent done = done_event(3, 0, 8264000, 1553000, 12.43);
    EXPECT_EQ(conversion_status_text(done),
              "Done. 3 images saved successfully. Saved: 6.40 MB (81.2%). Time: 12.4 seconds. "
              "Report saved.");
    // The paragraph adds the sizes before and after and names the report by its file name alone,
    // without the folder held in report_path.
    EXPECT_EQ(conversion_result_paragraph(done),
              "3 images saved successfully. Before: 7.88 MB. After: 1.48 MB. Saved: 6.40 MB "
              "(81.2%). Conversion time: 12.4 seconds. Original photos were not changed. "
              "Existing output files were not overwritten. Report saved: "
              "Quorvel_Report_2025-03-07_14-05-09.txt.");
}

TEST(Summary, WatermarkTargetAndAFailure) {
    DoneEvent done = done_event(2, 1, 5800000, 905000, 75.3);
    done.output.watermark.text = "Sample";
    done.output.target_bytes = 512000;
    // The status line never names the target size.
    EXPECT_EQ(conversion_status_text(done),
              "Done. 2 images saved successfully. Saved: 4.67 MB (84.4%). Time: 1 min 15 sec. "
              "Report saved. Watermark applied: Bottom right, Normal. 1 image(s) failed.");
    // The limit of 512000 bytes appears here as 500.00 KB, between the watermark and the failures.
    EXPECT_EQ(conversion_result_paragraph(done),
              "2 images saved successfully. Before: 5.53 MB. After: 883.79 KB. Saved: 4.67 MB "
              "(84.4%). Conversion time: 1 min 15 sec. Original photos were not changed. "
              "Existing output files were not overwritten. Report saved: "
              "Quorvel_Report_2025-03-07_14-05-09.txt. Watermark applied: Bottom right, Normal. "
              "Maximum per image: 500.00 KB. 1 image(s) failed.");
}

TEST(Summary, EveryImageFailed) {
    // With nothing saved the size change reads 0 B and has no percentage, as there is no size
    // before to compare with.
    const DoneEvent done = done_event(0, 12, 0, 0, 0.5);
    EXPECT_EQ(conversion_status_text(done),
              "Done. 0 images saved successfully. Saved: 0 B. Time: 0.5 seconds. Report saved. "
              "12 image(s) failed.");
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // that the paragraph begins with this text.
    EXPECT_EQ(conversion_result_paragraph(done).rfind(
                  "0 images saved successfully. Before: 0 B. After: 0 B. Saved: 0 B. Conversion "
                  "time:",
                  0),
              0u);
}

TEST(Summary, ListingChecksCountThePassedAndListTheOthers) {
    DoneEvent done = done_event(3, 0, 8264000, 1553000, 12.43);
    // Without any listing check there are no lines at all, not a count of zero.
    EXPECT_TRUE(listing_check_lines(done).empty());
    const engine::ListingCheck pass{{{"Fill 88%", true, "PASS"}, {"Watermark", true, "PASS"}}};
    // One failed and one passed item: the image counts as not passing, and its line names the
    // failed item alone.
    const engine::ListingCheck small{
        {{"Fill 40%", false, "the photo has too few pixels to fill 88%"},
         {"Watermark", true, "PASS"}}};
    done.listing_checks = {{"shoe.jpg", pass}};
    EXPECT_EQ(listing_check_lines(done),
              (std::vector<std::string>{"Listing check: 1 of 1 image passes every check."}));
    // The passing image stands between the others to show that it is left out of the list and does
    // not use up the limit.
    done.listing_checks = {
        {"a.jpg", small}, {"shoe.jpg", pass}, {"b.jpg", small}, {"c.jpg", small}};
    // With a limit of 2, a.jpg and b.jpg get their lines and c.jpg is the one left to the report.
    EXPECT_EQ(listing_check_lines(done, 2),
              (std::vector<std::string>{
                  "Listing check: 1 of 4 images passes every check.",
                  "a.jpg: Fill 40%: the photo has too few pixels to fill 88%.",
                  "b.jpg: Fill 40%: the photo has too few pixels to fill 88%.",
                  "The report lists the other 1.",
              }));
    done.listing_checks = {{"a.jpg", small}, {"b.jpg", small}};
    // The noun follows the total and the verb the number that passed: "0 of 2 images pass", but "1
    // of 4 images passes".
    EXPECT_EQ(listing_check_lines(done).front(), "Listing check: 0 of 2 images pass every check.");
}

TEST(Summary, AStoppedBatchSaysHowFarItGot) {
    // A failed image counts as processed, so 11 saved and 1 failed make 12 of the 80.
    DoneEvent done = done_event(11, 1, 8264000, 1553000, 12.43);
    EXPECT_EQ(conversion_stopped_status_text(done, 80),
              "Stopped after 12 of 80 images. 11 images saved successfully. Saved: 6.40 MB "
              "(81.2%). Time: 12.4 seconds. Report saved. 1 image(s) failed.");
    // A saving of 2000 bytes is 1.95 KB and 66.7% of 3000, and 0.25 seconds show as 0.2. With no
    // failure the closing sentence about failed images is absent.
    done = done_event(1, 0, 3000, 1000, 0.25);
    done.output.watermark.text = "Sample";
    EXPECT_EQ(conversion_stopped_status_text(done, 2),
              "Stopped after 1 of 2 images. 1 image saved successfully. Saved: 1.95 KB (66.7%). "
              "Time: 0.2 seconds. Report saved. Watermark applied: Bottom right, Normal.");
    // The noun agrees with the total of 1, not with the 0 images done.
    EXPECT_EQ(stopped_sentence(0, 1), "Stopped after 0 of 1 image.");
    EXPECT_EQ(not_converted_sentence(1), "1 image was not converted.");
    EXPECT_EQ(not_converted_sentence(68), "68 images were not converted.");
}

}  // namespace
}  // namespace quorvel::batch
