// quorvel-batch run as a whole process, the way scripts use it.

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/terminal_text.h"
#include "support/images.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::folder_entries;
using quorvel::testing::gradient_image;
using quorvel::testing::read_bytes;
using quorvel::testing::TempDir;
using quorvel::testing::write_bytes;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view USAGE =
    "Usage: quorvel-batch [options] --output DIR [--from-file LIST] [FILE...]";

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

// Standard output is a pipe, as in a script; `input` becomes standard input.
BatchRun run_batch(const std::vector<std::string>& arguments, const TempDir& dir,
                   const std::string& input = "") {
    std::string command = quoted(QUORVEL_BATCH_EXE);
    for (const std::string& argument : arguments) {
        command.push_back(' ');
        command.append(quoted(argument));
    }
    const fs::path err_file = dir / "stderr.txt";
    command.append(" 2>");
    command.append(quoted(err_file.string()));
    const fs::path in_file = dir / "stdin.txt";
    write_bytes(in_file, input);
    command.append(" <");
    command.append(quoted(in_file.string()));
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

std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return argv;
}

int exit_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// Standard output and standard error are a pseudo-terminal `columns` wide.
BatchRun run_on_terminal(std::vector<std::string> arguments, unsigned short columns) {
    arguments.insert(arguments.begin(), QUORVEL_BATCH_EXE);
    std::vector<char*> argv = argv_of(arguments);
    termios settings{};
    cfmakeraw(&settings);  // the bytes as written, without "\n" turned into "\r\n"
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int terminal = -1;
    const pid_t pid = forkpty(&terminal, nullptr, &settings, &size);
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    BatchRun run{};
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n > 0) {
            run.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the program has closed its side
        }
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = exit_status(status);
    return run;
}

// The text between carriage returns that a terminal shows on one line.
std::vector<std::string> live_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out.substr(0, out.find('\n')));
    for (std::string line; std::getline(in, line, '\r');) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(BatchCommand, HelpAndVersionGoToStandardOutput) {
    TempDir dir;
    const BatchRun help = run_batch({"--help"}, dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_THAT(help.out, StartsWith(std::string(USAGE) + "\n"));
    EXPECT_THAT(help.out, HasSubstr("Square Listing"));
    EXPECT_THAT(help.out, HasSubstr("\"500 KB\""));
    EXPECT_THAT(help.out, HasSubstr("\"Top left\""));
    EXPECT_THAT(help.out, HasSubstr("--from-file LIST"));

    const BatchRun version = run_batch({"--version"}, dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, "quorvel-batch 0.7.27\n");
}

TEST(BatchCommand, BadArgumentsAndSettingsExitWithTwo) {
    TempDir dir;
    const std::string out = (dir / "out").string();
    const std::string absent_list = (dir / "absent.txt").string();
    const std::string empty_list = (dir / "empty.txt").string();
    write_bytes(empty_list, "\n\n");
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        bool usage;  // a mistake on the command line, rather than in a value's range
    };
    const Case cases[] = {
        {{"--output", out}, "no input files", true},
        {{"a.jpg"}, "--output", true},
        {{"--bogus", "--output", out, "a.jpg"}, "unknown option --bogus", true},
        {{"--bo\x1b[2Jgus", "--output", out}, "unknown option --bo\\x1B[2Jgus", true},
        {{"--output", out, "--from-file"}, "missing value after --from-file", true},
        {{"--output", out, "--from-file", absent_list},
         "the list " + absent_list + " could not be read: No such file or directory",
         true},
        {{"--output", out, "--from-file", empty_list}, "no input files", true},
        {{"--goal", "Nope", "--output", out, "a.jpg"}, "unknown goal", true},
        {{"--format", "gif", "--output", out, "a.jpg"}, "unknown format", true},
        {{"--max-width", "10", "--output", out, "a.jpg"},
         "Maximum width must be between 300 and 6000 pixels.",
         false},
        {{"--quality", "1600.0", "--output", out, "a.jpg"},
         "Quality must be a whole number.",
         false},
        {{"--target", "Custom", "--custom-kb", "10001", "--output", out, "a.jpg"},
         "Custom target size must be between 50 KB and 10,000 KB.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const BatchRun run = run_batch(c.arguments, dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, HasSubstr(c.message));
        if (c.usage) {
            EXPECT_THAT(run.err, EndsWith(std::string(USAGE) + "\n"));
        }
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

TEST(BatchCommand, OnATerminalOneLineIsUpdatedInPlace) {
    TempDir dir;
    const std::string long_name = std::string(90, 'n') + ".jpg";
    const std::string evil_name = "evil\x1b]0;title\x07\x1b[2J.jpg";
    testing::save(gradient_image(400, 300), dir / "a.jpg");
    fs::copy_file(dir / "a.jpg", dir / long_name);
    fs::copy_file(dir / "a.jpg", dir / evil_name);
    const std::string out = (dir / "out").string();

    const BatchRun run =
        run_on_terminal({"--output", out, (dir / "a.jpg").string(), (dir / "missing.jpg").string(),
                         (dir / long_name).string(), (dir / evil_name).string()},
                        60);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, StartsWith("\r[1/4] a.jpg\x1b[K\r[2/4] missing.jpg  "));
    const std::string failed_line = "\r[2/4] missing.jpg failed: No such file or directory\x1b[K\n";
    EXPECT_THAT(run.out, HasSubstr(failed_line));
    EXPECT_THAT(run.out, HasSubstr("\r[4/4] evil\\x1B]0;title\\x07\\x1B[2J.jpg  "));
    EXPECT_THAT(run.out, Not(HasSubstr("converted")));
    EXPECT_THAT(run.out, Not(HasSubstr("\x07")));
    EXPECT_THAT(run.out, Not(HasSubstr("\x1b[2J")));
    EXPECT_THAT(run.out, HasSubstr("\r\x1b[KFailed: missing.jpg: No such file or directory\n"
                                   "Report: " +
                                   out + "/Quorvel_Report_"));
    EXPECT_THAT(run.out, EndsWith(" Report saved. 1 image(s) failed.\n"));
    // The long name is shortened, so that the line never wraps and can be rewritten.
    const std::string after_failure =
        run.out.substr(run.out.find(failed_line) + failed_line.size());
    const std::vector<std::string> lines = live_lines(after_failure);
    ASSERT_EQ(lines.size(), 3u) << after_failure;
    EXPECT_THAT(lines[0], StartsWith("[3/4] nnnnnnnn"));
    EXPECT_THAT(lines[0], HasSubstr("n…n"));
    EXPECT_THAT(lines[0], HasSubstr("n.jpg  "));
    for (const std::string& line : lines) {
        EXPECT_LT(cli::display_width(line.substr(0, line.size() - 3)), 60u) << line;
    }
}

TEST(BatchCommand, OutsideATerminalNamesAreEscapedOnTheirLines) {
    TempDir dir;
    const std::string name = "two\nlines\x1b[2J.png";
    testing::save(gradient_image(400, 300), dir / name);
    const BatchRun run =
        run_batch({"--output", (dir / "out").string(), (dir / name).string()}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, StartsWith("[1/1] two\\nlines\\x1B[2J.png\n[1/1] converted\nReport: "));
    EXPECT_TRUE(fs::exists(dir / "out" / "two\nlines\x1b[2J_prepared.jpg"));
}

TEST(BatchCommand, QuietPrintsOnlyFailuresAndTheSummary) {
    TempDir dir;
    testing::save(gradient_image(400, 300), dir / "a.jpg");
    const std::string out = (dir / "out").string();
    const std::vector<std::string> arguments = {
        "--quiet", "--output", out, (dir / "a.jpg").string(), (dir / "missing.jpg").string()};
    const std::regex expected(
        "Failed: missing\\.jpg: No such file or directory\n"
        "Report: " +
        out +
        "/Quorvel_Report_[-_0-9]+\\.txt\n"
        "Done\\. 1 image saved successfully\\. [^\n]* 1 image\\(s\\) failed\\.\n");

    const BatchRun piped = run_batch(arguments, dir);
    EXPECT_EQ(piped.status, 1);
    EXPECT_TRUE(std::regex_match(piped.out, expected)) << piped.out;
    const BatchRun terminal = run_on_terminal(arguments, 80);
    EXPECT_EQ(terminal.status, 1);
    EXPECT_TRUE(std::regex_match(terminal.out, expected)) << terminal.out;
}

TEST(BatchCommand, ReadsThousandsOfInputsFromAList) {
    TempDir dir;
    // Paths this long make the list larger than a command line may be (2 MiB on Linux).
    const fs::path folder = dir / (std::string(200, 'p') + "/" + std::string(200, 'q'));
    fs::create_directories(folder);
    testing::save(gradient_image(40, 30), folder / "photo.jpg");
    constexpr int count = 5000;
    std::string list;
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo_%04d.jpg", i);
        fs::create_hard_link(folder / "photo.jpg", folder / name);
        list += (folder / name).string() + "\n";
    }
    EXPECT_GT(list.size(), std::size_t{2} << 20);
    write_bytes(dir / "list.txt", list);
    const std::string out = (dir / "out").string();

    const BatchRun run =
        run_batch({"--output", out, "--from-file", (dir / "list.txt").string()}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, StartsWith("[1/5000] photo_0001.jpg\n"));
    EXPECT_THAT(run.out, HasSubstr("\n[4321/5000] photo_4321.jpg\n"));
    EXPECT_THAT(run.out, HasSubstr("\n[5000/5000] photo_5000.jpg\n[5000/5000] converted\n"));
    EXPECT_THAT(run.out, HasSubstr("Done. 5000 images saved successfully."));
    const std::vector<std::string> written = folder_entries(dir / "out");
    ASSERT_EQ(written.size(), count + 1u);
    EXPECT_EQ(written.front(), "Quorvel_Report_" + written.front().substr(15));
    EXPECT_EQ(written[1], "photo_0001_prepared.jpg");
    EXPECT_EQ(written.back(), "photo_5000_prepared.jpg");
}

TEST(BatchCommand, AListFromStandardInputTakesItsPlaceAmongTheFiles) {
    TempDir dir;
    for (const char* name : {"a.jpg", "b.png", "c.webp"}) {
        testing::save(gradient_image(400, 300), dir / name);
    }
    const BatchRun run =
        run_batch({"--prefix", "shop", "--output", (dir / "out").string(), "--from-file", "-",
                   (dir / "c.webp").string()},
                  dir, (dir / "a.jpg").string() + "\n\n" + (dir / "b.png").string());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, StartsWith("[1/3] a.jpg\n"));
    EXPECT_THAT(run.out, HasSubstr("\n[2/3] b.png\n"));
    EXPECT_THAT(run.out, HasSubstr("\n[3/3] c.webp\n"));
    EXPECT_TRUE(fs::exists(dir / "out" / "shop_003_prepared.jpg"));
}

TEST(BatchCommand, CtrlCStopsAfterTheImagesUnderWayAndReportsThem) {
    TempDir dir;
    constexpr int total = 40;
    testing::save(gradient_image(3000, 2000), dir / "photo.jpg");
    std::vector<std::string> arguments = {QUORVEL_BATCH_EXE, "--format", "PNG", "--output",
                                          (dir / "out").string()};
    for (int i = 1; i <= total; ++i) {
        const std::string name = "photo_" + std::to_string(i) + ".jpg";
        fs::create_hard_link(dir / "photo.jpg", dir / name);
        arguments.push_back((dir / name).string());
    }
    std::vector<char*> argv = argv_of(arguments);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_ends[1], STDOUT_FILENO);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_ends[1]);
    std::string out;
    bool interrupted = false;
    char buffer[4096];
    for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            ASSERT_EQ(errno, EINTR);
            continue;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        if (!interrupted && out.find("[1/40] converted") != std::string::npos) {
            kill(pid, SIGINT);
            interrupted = true;
        }
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(interrupted) << out;
    EXPECT_EQ(exit_status(status), 130) << out;

    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        out, match, std::regex("\nInterrupted: ([0-9]+) of 40 images processed\\.\n$")))
        << out;
    const int processed = std::stoi(match[1]);
    ASSERT_GE(processed, 1);
    ASSERT_LT(processed, total);
    const std::string last = std::to_string(processed);
    EXPECT_THAT(out, HasSubstr("[" + last + "/40] converted"));
    EXPECT_THAT(out, Not(HasSubstr("[" + std::to_string(processed + 1) + "/40]")));
    EXPECT_THAT(out, Not(HasSubstr("Done.")));

    // Only complete pictures, one per processed image, and the report of exactly those.
    std::vector<std::string> written = folder_entries(dir / "out");
    ASSERT_EQ(written.size(), processed + 1u);
    const std::string report = read_bytes(dir / "out" / written.front());
    EXPECT_THAT(written.front(), StartsWith("Quorvel_Report_"));
    written.erase(written.begin());
    for (const std::string& name : written) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testing::read_back(dir / "out" / name).width(), 1600);
    }
    EXPECT_THAT(report, HasSubstr("\nImages converted: " + last + "\n"));
    EXPECT_THAT(report, HasSubstr("\n" + last + ". photo_" + last + ".jpg\n   Status: OK\n"));
    EXPECT_THAT(report, Not(HasSubstr("\n" + std::to_string(processed + 1) + ". photo_")));
}

}  // namespace
}  // namespace quorvel
