/*
 * Checks how a conversion job is made from the entered settings: files, folder, format and numbers
 * are taken over as they are, while the preset description, the square mode, the cleaned prefix
 * and the trimmed watermark are derived. A helper fills in the fixed values, so that a test varies
 * only goal, prefix and watermark.
 */
#include "batch/job.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::batch {
namespace {

namespace fs = std::filesystem;
using settings::OutputFormat;
using settings::WatermarkPosition;
using settings::WatermarkSize;

ConversionJob job_for(std::string_view goal, std::string_view prefix,
                      const std::string& watermark_text) {
    // Designated initializers have to follow the order in which the members are declared. The
    // three numbers arrive in the job as maximum width, quality and target bytes.
    return make_conversion_job({
        .selected_files = {"/in/a.jpg", "/in/b.png"},
        .output_folder = "/out",
        .goal_name = std::string(goal),
        .output_format = OutputFormat::Webp,
        .numbers = {1200, 80, 512000},
        .filename_prefix = std::string(prefix),
        .watermark = {watermark_text, WatermarkPosition::TopLeft, WatermarkSize::Large},
    });
}

TEST(Job, TakesTheValuesAsEnteredAndDerivesTheRest) {
    const ConversionJob job = job_for("Square Listing", "  Shop / 2025 ", "  Sample  ");
    EXPECT_EQ(job.selected_files, (std::vector<fs::path>{"/in/a.jpg", "/in/b.png"}));
    EXPECT_EQ(job.output_folder, fs::path("/out"));
    EXPECT_EQ(job.output.output_format, OutputFormat::Webp);
    EXPECT_EQ(job.preset_name, "Square Listing");
    EXPECT_EQ(job.preset_description, settings::preset_description_for("Square Listing"));
    EXPECT_TRUE(job.output.square_mode);
    EXPECT_EQ(job.output.max_width, 1200);
    EXPECT_EQ(job.output.quality, 80);
    EXPECT_EQ(job.output.target_bytes, 512000);
    // The outer blanks go, and the slash with the blanks around it becomes a single hyphen.
    EXPECT_EQ(job.filename_prefix, "Shop-2025");
    EXPECT_EQ(job.output.watermark.text, "Sample");
    EXPECT_EQ(job.output.watermark.position, WatermarkPosition::TopLeft);
    EXPECT_EQ(job.output.watermark.size, WatermarkSize::Large);

    // A prefix with no usable character and a watermark of blanks both end up empty.
    const ConversionJob custom = job_for("Custom", "***", "   ");
    EXPECT_EQ(custom.preset_description, "Custom output settings.");
    EXPECT_FALSE(custom.output.square_mode);
    EXPECT_EQ(custom.filename_prefix, "");
    EXPECT_EQ(custom.output.watermark.text, "");
}

TEST(Job, TheWatermarkIsTrimmedThenCutTo80Characters) {
    // Trimmed first, then cut: a blank that the cut leaves at the end stays in the job.
    const std::string text = "  " + std::string(79, 'x') + " tail  ";
    EXPECT_EQ(job_for("Custom", "", text).output.watermark.text, std::string(79, 'x') + " ");
}

}  // namespace
}  // namespace quorvel::batch
