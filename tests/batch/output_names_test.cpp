/*
 * Checks the names a batch gives its outputs, without converting a photo. job_named builds jobs
 * that differ in pattern, photos and further goals while the rest stays fixed, so a changed result
 * comes from those three. One test asks whether a pattern is refused; the other reads the folders
 * and engine arguments that OutputNames works out from a job.
 */
#include "batch/output_names.h"

#include <gtest/gtest.h>

namespace quorvel::batch {
namespace {

// The job's own goal has index 0 and `further` follows from index 1, which is how the test of
// folders and stems addresses them.
ConversionJob job_named(std::string pattern, std::vector<std::filesystem::path> inputs,
                        std::vector<std::string> further = {}) {
    return make_conversion_job({
        .selected_files = std::move(inputs),
        .output_folder = "/out",
        .goal_name = "Marketplace Standard",
        .numbers = {1600, 90, std::nullopt},
        .filename_prefix = "",
        .watermark = {},
        .further_goal_names = std::move(further),
        .name_pattern = std::move(pattern),
    });
}

TEST(OutputNames, APatternThatWouldGiveTwoOutputsOneNameIsRefused) {
    struct Case {
        const char* pattern;
        std::vector<std::filesystem::path> inputs;
        const char* refusal;  // empty: none
    };
    // Clashes are judged on the finished name: x.jpg and x.png clash under {name} because both
    // come out as x.jpg, and two folders called B00A clash although their parents differ. The
    // empty pattern accepts two photos called x.jpg.
    const Case cases[] = {
        {"", {"/a/x.jpg", "/b/x.jpg"}, ""},
        {"{folder}.{variant}", {"/in/B00A/1.jpg", "/in/B00A/2.jpg", "/in/B00B/1.jpg"}, ""},
        {"{variant}",
         {"/in/B00A/1.jpg", "/in/B00B/1.jpg"},
         "The name pattern gives two photos the same name, “MAIN.jpg”. Add {name}, {n} or "
         "{variant} to tell them apart."},
        {"{folder}.{variant}",
         {"/shop/B00A/1.jpg", "/old/B00A/1.jpg"},
         "The name pattern gives two photos the same name, “B00A.MAIN.jpg”. Add {name}, {n} or "
         "{variant} to tell them apart."},
        {"{name}",
         {"/a/x.jpg", "/b/x.png"},
         "The name pattern gives two photos the same name, “x.jpg”. Add {name}, {n} or "
         "{variant} to tell them apart."},
        {"{name} {n}",
         {"/a/x.jpg"},
         "The name pattern cannot hold spaces: marketplaces refuse them in file names. Use \"-\" "
         "or \"_\" instead."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // A job that is not refused gives no value, which reads here as the empty text of the
        // table.
        EXPECT_EQ(name_pattern_refusal(job_named(c.pattern, c.inputs)).value_or(""), c.refusal);
    }
}

TEST(OutputNames, EachGoalHasItsFolderAndThePatternsNameWithItsExtension) {
    const ConversionJob job = job_named("{folder}-{goal}-{n}", {"/in/B00A/1.jpg", "/in/B00A/2.jpg"},
                                        {"Small Upload / 500 KB", "WebP Optimized"});
    const OutputNames names(job);
    EXPECT_EQ(names.folder(0), std::filesystem::path("/out/Marketplace Standard"));
    // The slash in the goal's name becomes a dash, or the path would gain another level.
    EXPECT_EQ(names.folder(1), std::filesystem::path("/out/Small Upload - 500 KB"));
    // Photos count from 1 and goals from 0: (2, 2) is the second photo, hence 002, for the third
    // goal.
    const engine::ConversionArgs args = names.conversion_args(2, 2);
    EXPECT_EQ(args.output_folder, std::filesystem::path("/out/WebP Optimized"));
    EXPECT_EQ(args.output_stem, "B00A-WebP Optimized-002");
    EXPECT_TRUE(args.exact_name);
    EXPECT_EQ(args.output.output_format, settings::OutputFormat::Webp);

    // One goal: the output folder itself and the "_prepared" names, as always.
    const ConversionJob one = job_named("", {"/in/B00A/1.jpg"});
    EXPECT_EQ(OutputNames(one).folder(0), std::filesystem::path("/out"));
    EXPECT_EQ(OutputNames(one).conversion_args(1, 0).output_stem, "1");
    EXPECT_FALSE(OutputNames(one).conversion_args(1, 0).exact_name);
}

}  // namespace
}  // namespace quorvel::batch
