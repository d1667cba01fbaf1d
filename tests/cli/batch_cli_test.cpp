// quorvel-batch run as a whole process, the way scripts use it.

#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/images.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::gradient_image;
using quorvel::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct BatchRun {
    int status;
    std::string out;
    std::string err;
};

std::string quoted(const std::string& word) {
    std::string out(1, '\'');
    for (char c : word) {
        if (c == '\'') {
            out.append("'\\''");
        } else {
            out.push_back(c);
        }
    }
    out.push_back('\'');
    return out;
}

BatchRun run_batch(const std::vector<std::string>& arguments, const TempDir& dir) {
    std::string command = quoted(QUORVEL_BATCH_EXE);
    for (const std::string& argument : arguments) {
        command.push_back(' ');
        command.append(quoted(argument));
    }
    const fs::path err_file = dir / "stderr.txt";
    command.append(" 2>");
    command.append(quoted(err_file.string()));
    BatchRun run{};
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.out.append(buffer, n);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(err_file);
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    return run;
}

TEST(BatchCommand, HelpListsTheGoalsAndChoices) {
    TempDir dir;
    const BatchRun run = run_batch({"--help"}, dir);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, HasSubstr("Square Listing"));
    EXPECT_THAT(run.out, HasSubstr("\"500 KB\""));
    EXPECT_THAT(run.out, HasSubstr("\"Top left\""));
}

TEST(BatchCommand, BadArgumentsAndSettingsExitWithTwo) {
    TempDir dir;
    const std::string out = (dir / "out").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"--output", out}, "no input files"},
        {{"a.jpg"}, "--output"},
        {{"--bogus", "--output", out, "a.jpg"}, "unknown option --bogus"},
        {{"--goal", "Nope", "--output", out, "a.jpg"}, "unknown goal"},
        {{"--format", "gif", "--output", out, "a.jpg"}, "unknown format"},
        {{"--max-width", "10", "--output", out, "a.jpg"},
         "Maximum width must be between 300 and 6000 pixels."},
        {{"--quality", "1600.0", "--output", out, "a.jpg"}, "Quality must be a whole number."},
        {{"--target", "Custom", "--custom-kb", "10001", "--output", out, "a.jpg"},
         "Custom target size must be between 50 KB and 10,000 KB."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const BatchRun run = run_batch(c.arguments, dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.err, HasSubstr(c.message));
    }
    EXPECT_FALSE(fs::exists(dir / "out"));  // refused before anything is created
}

TEST(BatchCommand, ConvertsInOrderAndReportsLikeTheWindow) {
    TempDir dir;
    testing::save(gradient_image(2000, 1000), dir / "shoe-front.jpg");
    testing::save(gradient_image(500, 500), dir / "shoe-side.png");
    const std::string out = (dir / "out").string();

    const BatchRun all =
        run_batch({"--goal", "Square Listing", "--prefix", "Shop 1", "--output", out,
                   (dir / "shoe-front.jpg").string(), (dir / "shoe-side.png").string()},
                  dir);
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_THAT(all.out, StartsWith("[1/2] shoe-front.jpg\n[1/2] converted"));
    EXPECT_THAT(all.out, HasSubstr("[2/2] shoe-side.png\n[2/2] converted\n"));
    EXPECT_THAT(all.out, HasSubstr("Report: " + out + "/Quorvel_Report_"));
    EXPECT_THAT(all.out, HasSubstr("Done. 2 images saved successfully. "));
    EXPECT_TRUE(fs::exists(dir / "out" / "Shop-1_001_prepared.jpg"));
    EXPECT_TRUE(fs::exists(dir / "out" / "Shop-1_002_prepared.jpg"));

    const BatchRun some =
        run_batch({"--format", "webp", "--watermark", "  Sample ", "--output", out,
                   (dir / "missing.jpg").string(), (dir / "shoe-side.png").string()},
                  dir);
    EXPECT_EQ(some.status, 1);
    EXPECT_THAT(some.out, HasSubstr("[1/2] failed, estimated time left: "));
    EXPECT_THAT(some.out, HasSubstr("Failed: missing.jpg: No such file or directory\n"));
    EXPECT_THAT(some.out, HasSubstr("Watermark applied: Bottom right, Normal. 1 image(s) failed."));
    EXPECT_TRUE(fs::exists(dir / "out" / "shoe-side_prepared.webp"));
}

}  // namespace
}  // namespace quorvel
