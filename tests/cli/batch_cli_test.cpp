// quorvel-batch run as a whole process, the way scripts use it.

#if !defined(_WIN32)
#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/text.h"
#include "cli/terminal_text.h"
#include "support/images.h"
#include "support/product_photos.h"
#include "support/temp_dir.h"
#include "support/windows_child.h"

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

// The usage line must match the program's byte for byte: --help has to start with it, and standard
// error has to end with it after a mistake on the command line. When an option is added to the
// program's line, change it here too.
constexpr std::string_view USAGE =
    "Usage: quorvel-batch [options] --output DIR [--from-file LIST] [FILE|FOLDER...]";

// `status` is the exit code, or -1 where the run ended without one. `err` stays empty after
// run_on_terminal, because a terminal delivers both streams mixed together in `out`.
struct BatchRun {
    int status;
    std::string out;
    std::string err;
};

#if defined(_WIN32)

// Lines end as the system ends them; the expectations below are written with "\n".
std::string with_line_feeds(std::string text) {
    // Counts the line feeds that are kept, to be compared below with the carriage returns of the
    // whole text. "a\r\nb\n" has two line feeds and one carriage return, so the check fails on the
    // bare "\n".
    std::size_t feeds = 0;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a carriage return directly before a line feed is dropped, so "a\r\nb" becomes
        // "a\nb". One standing alone stays in the text.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        feeds += text[i] == '\n' ? 1 : 0;
        out.push_back(text[i]);
    }
    EXPECT_EQ(feeds, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r')))
        << "a line that does not end in CR LF";
    return out;
}

// Standard output is a pipe, as in a script, in the folder `dir`; `input` becomes standard
// input.
BatchRun run_batch(const std::vector<std::string>& arguments, const TempDir& dir,
                   const std::string& input = "") {
    testing::ChildOptions options;
    options.folder = dir.path();
    options.input = input;
    // The path is made absolute against the test's own folder, because the program runs in another
    // one, where a relative path would name a different file.
    const testing::ChildRun run =
        testing::run_child(fs::absolute(QUORVEL_BATCH_EXE), arguments, options);
    return {run.exit_code, with_line_feeds(run.out), with_line_feeds(run.err)};
}

// run_child already hands over the exit code here, so there is nothing to decode. The function
// exists so that the shared tests can call exit_status on either system.
int exit_status(int status) {
    return status;
}

#else

// Within single quotes the shell takes each byte as it is, except the quote itself. So a quote
// closes the quoted part, adds an escaped quote and opens a new part: it's becomes 'it'\''s'. An
// empty word becomes '' and so still counts as an argument.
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

// Standard output is a pipe, as in a script, in the folder `dir`; `input` becomes standard
// input.
BatchRun run_batch(const std::vector<std::string>& arguments, const TempDir& dir,
                   const std::string& input = "") {
    // The change of folder comes first, so that relative arguments such as "a.jpg" or "out" are
    // looked up in `dir`. With "&&" the program does not run at all if the folder cannot be
    // entered.
    std::string command = "cd " + quoted(dir.path().string()) + " && " + quoted(QUORVEL_BATCH_EXE);
    for (const std::string& argument : arguments) {
        command.push_back(' ');
        command.append(quoted(argument));
    }
    // popen gives one pipe, which carries standard output, so standard error goes through a file
    // to keep the two apart. The file lies in `dir` beside the test's own pictures, and each run
    // in the same folder overwrites it.
    const fs::path err_file = dir / "stderr.txt";
    command.append(" 2>");
    command.append(quoted(err_file.string()));
    // Written even when `input` is empty: the program then meets the end of its input at once,
    // instead of waiting on whatever standard input the test itself was started with.
    const fs::path in_file = dir / "stdin.txt";
    write_bytes(in_file, input);
    command.append(" <");
    command.append(quoted(in_file.string()));
    BatchRun run{};
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    // Reads until the program has closed its output. pclose closes the reading end, so calling it
    // any earlier would cut off the rest.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        run.out.append(buffer, n);
    }
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read only after pclose has waited for the command to end; before that the file could still
    // be growing.
    std::ifstream err(err_file);
    run.err.assign(std::istreambuf_iterator<char>(err), {});
    return run;
}

// Builds the array execv wants: writable pointers, closed by a null pointer. The pointers lead
// into `words`, which must therefore outlive the result and must not be changed or resized while
// it is in use.
std::vector<char*> argv_of(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Takes the exit code out of the status waitpid gives. A program killed by a signal has no exit
// code and yields -1, so an expected 130 is met only when the program itself exits with 130, not
// when SIGINT kills it.
int exit_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// Standard output and standard error are a pseudo-terminal `columns` wide, of the kind `term`
// names.
BatchRun run_on_terminal(std::vector<std::string> arguments, unsigned short columns,
                         const char* term = "xterm-256color") {
    // The program's path becomes argv[0]. It has to go in before argv_of takes pointers, since
    // inserting moves the strings.
    arguments.insert(arguments.begin(), QUORVEL_BATCH_EXE);
    std::vector<char*> argv = argv_of(arguments);
    termios settings{};
    cfmakeraw(&settings);  // the bytes as written, without "\n" turned into "\r\n"
    // This is the size a program gets when it asks its terminal for it, so `columns` decides where
    // a live line has to be shortened.
    winsize size{};
    size.ws_col = columns;
    size.ws_row = 24;
    int terminal = -1;
    // forkpty gives the child the terminal as its standard input, output and error, and gives the
    // test the other end in `terminal`. That is why a single read loop sees both output streams,
    // in the order they were written.
    const pid_t pid = forkpty(&terminal, nullptr, &settings, &size);
    if (pid == 0) {
        setenv("TERM", term, 1);
        // execv returns only when it fails. _exit then leaves the child without running the test
        // program's own exit handlers or flushing its buffers a second time. The status 127, as
        // shells use for a command not found, cannot be mistaken for the 0, 1 and 2 expected here.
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
    // Collected after the output has been read to its end. Waiting first could hang, with the
    // program blocked on a full terminal buffer and the test waiting for it to finish.
    waitpid(pid, &status, 0);
    run.status = exit_status(status);
    return run;
}

// The text between carriage returns that a terminal shows on one line.
std::vector<std::string> live_lines(const std::string& out) {
    // Looks no further than the first "\n", or at the whole text if there is none, and cuts that
    // at each "\r". "\r[3/4] x\r[4/4] y\n" gives "[3/4] x" and "[4/4] y"; the empty piece before
    // the first "\r" is dropped. Escape sequences stay in the pieces.
    std::vector<std::string> lines;
    std::istringstream in(out.substr(0, out.find('\n')));
    for (std::string line; std::getline(in, line, '\r');) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

#endif

// A file the program wrote (a report, its standard error), with "\n" for each line end.
std::string text_of(const fs::path& file) {
#if defined(_WIN32)
    return with_line_feeds(read_bytes(file));
#else
    return read_bytes(file);
#endif
}

// `name` in `folder` as the program prints such a path: with the system's separator.
std::string in_folder(const std::string& folder, const std::string& name) {
    // `name` may be just the beginning of a file name. in_folder("o6", "Quorvel_Report_") is
    // "o6/Quorvel_Report_" on Linux and has a backslash on Windows, which is enough to match a
    // report whose full name is not known beforehand.
    return base::path_to_utf8(base::path_from_utf8(folder) / name);
}

// Puts a backslash before each character that has a meaning in a regular expression, so "a.b"
// becomes "a\.b". Paths need this before they go into a pattern: a dot would match any character,
// and the backslashes of a Windows path would be read as escapes.
std::string regex_quoted(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

// Both requests succeed with nothing on standard error, so that their text can be piped on. The
// help is checked by samples: the usage line first, then a goal, a target size, a watermark
// position and two options.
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
    EXPECT_THAT(help.out, HasSubstr("\n  -0, --null "));

    const BatchRun version = run_batch({"--version"}, dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    // Compared as a whole, so a new version number has to be entered here as well.
    EXPECT_EQ(version.out, "quorvel-batch 0.7.27\n");
}

// Each case runs in the same folder and has to be refused with status 2, nothing on standard
// output and its message on standard error. Since no case may create "out", one check after the
// loop covers them all.
TEST(BatchCommand, BadArgumentsAndSettingsExitWithTwo) {
    TempDir dir;
    const std::string out = (dir / "out").string();
    const std::string absent_list = (dir / "absent.txt").string();
    const std::string empty_list = (dir / "empty.txt").string();
    // Line ends alone name no file, so this list has to lead to "no input files", just as if no
    // input had been given.
    write_bytes(empty_list, "\n\n");
    // Not "nul.txt": on Windows that names the null device.
    const std::string nul_list = (dir / "with-nul.txt").string();
    write_bytes(nul_list, std::string("a.jpg\nb.jpg\0c.jpg\n", 18));
    // The folder exists and is not empty, but its one file is no picture. That is a different
    // refusal from giving no input: "no images to convert".
    const std::string empty_folder = (dir / "no images").string();
    fs::create_directories(empty_folder);
    write_bytes(dir / "no images" / "notes.txt", "x");
    // The first photos of two product folders, which one pattern would both name MAIN.
    const std::string product_a = (dir / "B00A" / "1.jpg").string();
    const std::string product_b = (dir / "B00B" / "1.jpg").string();
    for (const std::string& photo : {product_a, product_b}) {
        fs::create_directories(fs::path(photo).parent_path());
        testing::save(gradient_image(40, 30), photo);
    }
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
        // When true, standard error must also end with the usage line. When false, nothing is
        // asked about that line, neither that it is there nor that it is missing.
        bool usage;  // a mistake on the command line, rather than in a value's range
    };
    // The "a.jpg" of these cases is not in the folder, so each of these messages has to come from
    // the arguments before a missing file is reported. The escape byte in "--bo\x1b[2Jgus" must
    // come back as the visible text \x1B, so that it does not act on the terminal showing the
    // error. 10001 is one above the largest custom size, while widths of 10 and 100 are below the
    // smallest, 300.
    const Case cases[] = {
        {{"--output", out}, "no input files", true},
        {{"a.jpg"}, "--output", true},
        {{"--bogus", "--output", out, "a.jpg"}, "unknown option --bogus", true},
        {{"--bo\x1b[2Jgus", "--output", out}, "unknown option --bo\\x1B[2Jgus", true},
        {{"-x", "--output", out, "a.jpg"}, "unknown option -x", true},
        {{"-qx", "--output", out, "a.jpg"}, "unknown option -x", true},
        {{"--quiet=yes", "--output", out, "a.jpg"}, "--quiet takes no value", true},
        {{"--f", "PNG", "--output", out, "a.jpg"},
         "ambiguous option --f (--format, --from-file)",
         true},
        {{"--output", out, "--from-file"}, "missing value after --from-file", true},
        {{"a.jpg", "-qo"}, "missing value after -o", true},
        {{"--output", out, "--from-file", nul_list},
         "the list " + nul_list +
             " holds a NUL byte on line 2; a list separated by NUL bytes needs --null",
         true},
        {{"--target", "500 KB", "--custom-kb", "60", "--output", out, "a.jpg"},
         "--custom-kb goes with --target Custom, not \"500 KB\"",
         true},
        {{"--output", out, empty_folder}, "no images to convert", false},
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
        {{"--goal", "WebP Optimized", "--goal", "custom", "--output", out, "a.jpg"},
         "a further --goal needs settings of its own, which \"Custom\" has not",
         true},
        {{"--goal", "WebP Optimized", "--goal", "webp optimized", "--output", out, "a.jpg"},
         "--goal \"WebP Optimized\" is given twice",
         true},
        {{"--max-width", "1600", "--longest-side", "1600", "--output", out, "a.jpg"},
         "--max-width and --longest-side exclude each other",
         true},
        {{"--longest-side", "100", "--output", out, "a.jpg"},
         "Longest side must be between 300 and 6000 pixels.",
         false},
        {{"--name-pattern", "{folder}/{variant}", "--output", out, "a.jpg"},
         "The name pattern cannot hold \"/\": it separates folders.",
         true},
        {{"--name-pattern", "{variant}", "--output", out, product_a, product_b},
         "The name pattern gives two photos the same name, “MAIN.jpg”. Add {name}, {n} or "
         "{variant} to tell them apart.",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const BatchRun run = run_batch(c.arguments, dir);
        EXPECT_EQ(run.status, 2);
        // A script reading the output of a refused run gets nothing it could mistake for progress.
        EXPECT_EQ(run.out, "");
        EXPECT_THAT(run.err, HasSubstr(c.message));
        if (c.usage) {
            EXPECT_THAT(run.err, EndsWith(std::string(USAGE) + "\n"));
        }
    }
    EXPECT_FALSE(fs::exists(dir / "out"));  // refused before anything is created
}

// Two runs share one output folder: one in which each picture converts, ending with 0, and one
// with a missing input, ending with 1 although the other picture was saved. Their names cannot
// clash, since the second run uses no prefix and writes WebP.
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
    // No "\n" is expected after the first "converted", because an estimate of the time left may
    // follow it while images remain. After the last image nothing remains, so the next line checks
    // for the line end.
    EXPECT_THAT(all.out, StartsWith("[1/2] shoe-front.jpg\n[1/2] converted"));
    EXPECT_THAT(all.out, HasSubstr("[2/2] shoe-side.png\n[2/2] converted\n"));
    EXPECT_THAT(all.out, HasSubstr("Report: " + in_folder(out, "Quorvel_Report_")));
    EXPECT_THAT(all.out, HasSubstr("Done. 2 images saved successfully. "));
    // The space in the prefix "Shop 1" becomes a hyphen, and the number follows the order of the
    // arguments: shoe-front is 001 and shoe-side 002.
    EXPECT_TRUE(fs::exists(dir / "out" / "Shop-1_001_prepared.jpg"));
    EXPECT_TRUE(fs::exists(dir / "out" / "Shop-1_002_prepared.jpg"));

    const BatchRun some =
        run_batch({"--format", "webp", "--watermark", "  Sample ", "--output", out,
                   (dir / "missing.jpg").string(), (dir / "shoe-side.png").string()},
                  dir);
    EXPECT_EQ(some.status, 1);
    EXPECT_THAT(some.out, HasSubstr("[1/2] failed, estimated time left: "));
    EXPECT_THAT(some.out, Not(HasSubstr("No such file")));
    // The reason goes to standard error alone, while standard output says just "failed". Comparing
    // the whole text also proves that nothing else was written there.
    EXPECT_EQ(some.err, "Failed: missing.jpg: No such file or directory\n");
    EXPECT_THAT(some.out, HasSubstr("Watermark applied: Bottom right, Normal. 1 image(s) failed."));
    EXPECT_TRUE(fs::exists(dir / "out" / "shoe-side_prepared.webp"));
}

// A photo's fine detail, which every reduction shows.
void write_grainy_photo(const fs::path& path, int width, int height, int orientation) {
    // copy() gives an image of its own to set metadata on, as libvips asks for, so the orientation
    // is not written into an image that others may share. Orientation 6 means a quarter turn: a
    // photo stored as 3000 by 4000 is shown as 4000 by 3000.
    vips::VImage photo = testing::grainy_image(width, height, 3, 14).copy();
    photo.set(VIPS_META_ORIENTATION, orientation);
    photo.jpegsave(base::path_to_utf8(path).c_str(), vips::VImage::option()->set("Q", 92));
}

// The same photo gives the same bytes on one CPU and on several, one image at a time or several
// at once, however many of them happen to be converting beside it.
TEST(BatchCommand, LargePhotosGiveTheSameBytesOnOneCpuAndOnSeveral) {
    TempDir dir;
    write_grainy_photo(dir / "wide.jpg", 3807, 1741, 1);
    write_grainy_photo(dir / "turned.jpg", 3000, 4000, 6);
    std::vector<std::string> listed;
    // Six inputs from two files, taking turns, so that different pictures stand next to each other
    // when four jobs run. Naming a file three times also has to give three outputs, not one.
    for (int copy = 0; copy < 3; ++copy) {
        listed.push_back((dir / "wide.jpg").string());
        listed.push_back((dir / "turned.jpg").string());
    }
    const auto outputs = [&](const std::string& name, const std::string& jobs, bool one_cpu) {
        std::vector<std::string> arguments = {"--jobs", jobs, "--output", (dir / name).string()};
        arguments.insert(arguments.end(), listed.begin(), listed.end());
        BatchRun run{};
        // The program inherits the CPUs of the thread that starts it, as under `taskset`. Where
        // that cannot be set for one thread, the run on one CPU is a run of one job.
        std::thread([&] {
#if defined(__linux__)
            // On Linux the allowed CPUs belong to a thread and pass on to the processes it starts.
            // Setting them in a thread that ends after this run leaves the test's own thread, and
            // the later run with four jobs, unrestricted.
            if (one_cpu) {
                cpu_set_t allowed;
                cpu_set_t one;
                CPU_ZERO(&one);
                // Takes the first CPU the thread may use rather than CPU 0, which a container may
                // have excluded; asking for an excluded one alone would fail. If the allowed CPUs
                // cannot be read, the run goes on without the restriction.
                if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
                    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                        if (CPU_ISSET(cpu, &allowed)) {
                            CPU_SET(cpu, &one);
                            break;
                        }
                    }
                    sched_setaffinity(0, sizeof(one), &one);
                }
            }
#else
            static_cast<void>(one_cpu);
#endif
            // `run` is written in the thread and read after join(), which makes sure that the
            // thread has finished with it.
            run = run_batch(arguments, dir);
        }).join();
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir / name)) {
            const std::string file = entry.path().filename().string();
            // The report is left out, so that the map holds nothing but pictures, one for each of
            // the six inputs, and two maps can be compared as a whole.
            if (!file.starts_with("Quorvel_Report_")) {
                files[file] = read_bytes(entry.path());
            }
        }
        return files;
    };
    const auto alone = outputs("one", "1", true);
    const auto together = outputs("several", "4", false);
    // Has to stop the test when it fails, because at() below throws for a name that is not there.
    ASSERT_EQ(alone.size(), 6u);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print the bytes of all the pictures on a
    // difference.
    EXPECT_TRUE(alone == together);
    for (const char* stem : {"wide", "turned"}) {
        SCOPED_TRACE(stem);
        // The first output of a photo has no number and the repeats get _2 and _3, so "wide" gives
        // wide_prepared.jpg, wide_prepared_2.jpg and wide_prepared_3.jpg.
        const std::string first = std::string(stem) + "_prepared.jpg";
        for (const char* again : {"_prepared_2.jpg", "_prepared_3.jpg"}) {
            EXPECT_TRUE(alone.at(first) == alone.at(std::string(stem) + again));
        }
    }
}

// With more than one goal the pictures go into a folder named after each goal, so one input gives
// two files. The summary still speaks of 1 image, then gives a line for each goal.
TEST(BatchCommand, SeveralGoalsGoIntoAFolderEachAndTheSummaryTellsEach) {
    TempDir dir;
    testing::save(gradient_image(600, 900), dir / "tall.jpg");
    const std::string out = (dir / "out").string();
    const BatchRun run =
        run_batch({"--goal", "Marketplace Standard", "--goal", "WebP Optimized", "--longest-side",
                   "450", "--output", out, (dir / "tall.jpg").string()},
                  dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Done. 1 image saved successfully for 2 goals. Time: "));
    EXPECT_THAT(run.out, HasSubstr("\nMarketplace Standard: 1 saved. Before: "));
    EXPECT_THAT(run.out, HasSubstr("\nWebP Optimized: 1 saved. Before: "));
    // The options of the first goal apply to it alone; the other keeps its own.
    const vips::VImage first =
        testing::read_back(dir / "out" / "Marketplace Standard" / "tall_prepared.jpg");
    // A longest side of 450 halves the 600 by 900 photo to 300 by 450. Under the second goal the
    // height stays 900, which shows that the option did not reach it.
    EXPECT_EQ(first.width(), 300);
    EXPECT_EQ(first.height(), 450);
    EXPECT_EQ(testing::read_back(dir / "out" / "WebP Optimized" / "tall_prepared.webp").height(),
              900);
}

// On Windows the program writes a line per event on a console too, and there is no pseudo
// terminal to read a live line from; file names there cannot hold control characters.
#if !defined(_WIN32)
TEST(BatchCommand, OnATerminalOneLineIsUpdatedInPlace) {
    TempDir dir;
    // 94 characters, more than the 60 columns of the terminal below even without the counter in
    // front.
    const std::string long_name = std::string(90, 'n') + ".jpg";
    // The name holds two terminal sequences: one that sets the window title, closed by \x07, and
    // one that clears the screen. Printed unchanged, either would take effect on the terminal.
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
    // "\r" goes back to the start of the line and "\x1b[K" erases what is left to the right of the
    // text. Without the erasing, a short name written over a longer one would leave the end of the
    // old one standing.
    EXPECT_THAT(run.out, StartsWith("\r[1/4] a.jpg\x1b[K\r[2/4] missing.jpg  "));
    // A failure is meant to stay on the screen: the live line is erased, the message takes its
    // place, and its "\n" makes the next live text start on a fresh line below.
    const std::string failed_line = "\r\x1b[K[2/4] missing.jpg failed: No such file or directory\n";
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
    // Three pieces come before the next "\n": the live texts of images 3 and 4, and then the
    // "Failed:" line that takes the live line's place at the end of the batch.
    const std::vector<std::string> lines = live_lines(after_failure);
    ASSERT_EQ(lines.size(), 3u) << after_failure;
    EXPECT_THAT(lines[0], StartsWith("[3/4] nnnnnnnn"));
    EXPECT_THAT(lines[0], HasSubstr("n…n"));
    EXPECT_THAT(lines[0], HasSubstr("n.jpg  "));
    for (const std::string& line : lines) {
        // The live texts end in "\x1b[K", three bytes that take up no column, so they are cut off
        // before the width is measured. Width is counted in columns and not in bytes, because the
        // "…" of a shortened name is three bytes in UTF-8 but one character.
        EXPECT_LT(cli::display_width(line.substr(0, line.size() - 3)), 60u) << line;
    }
}

// Escaping is for display alone. The line break in the name is printed as a backslash and an "n",
// so one image stays on one line for a script reading line by line, while the saved file keeps the
// real bytes in its name.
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

#endif

TEST(BatchCommand, QuietPrintsOnlyFailuresAndTheSummary) {
    TempDir dir;
    testing::save(gradient_image(400, 300), dir / "a.jpg");
    const std::string out = (dir / "out").string();
    const std::vector<std::string> arguments = {
        "--quiet", "--output", out, (dir / "a.jpg").string(), (dir / "missing.jpg").string()};
    const std::string failure = "Failed: missing\\.jpg: No such file or directory\n";
    // The bracketed class stands for the part of the report's name that differs from run to run,
    // and "[^\n]*" for the figures in the summary, which the test cannot know beforehand.
    const std::string summary = "Report: " + regex_quoted(in_folder(out, "Quorvel_Report_")) +
                                "[-_0-9]+\\.txt\n"
                                "Done\\. 1 image saved successfully\\. [^\n]* 1 image\\(s\\) "
                                "failed\\.\n";

    // The failure on standard error, the summary on standard output.
    const BatchRun piped = run_batch(arguments, dir);
    EXPECT_EQ(piped.status, 1);
    // regex_match has to cover the whole text, so a single extra line, such as a "[1/2]" of
    // progress, makes it fail. That is what checks the quiet.
    EXPECT_TRUE(std::regex_match(piped.out, std::regex(summary))) << piped.out;
    EXPECT_TRUE(std::regex_match(piped.err, std::regex(failure))) << piped.err;
#if !defined(_WIN32)
    const BatchRun terminal = run_on_terminal(arguments, 80);
    EXPECT_EQ(terminal.status, 1);
    // A terminal shows both streams in one, so the failure has to come before the summary. A whole
    // match also rules out a live line or any escape sequence.
    EXPECT_TRUE(std::regex_match(terminal.out, std::regex(failure + summary))) << terminal.out;
#endif
}

TEST(BatchCommand, ReadsThousandsOfInputsFromAList) {
    TempDir dir;
    // Paths this long make the list larger than a command line may be (2 MiB on Linux).
    const fs::path folder = dir / (std::string(200, 'p') + "/" + std::string(200, 'q'));
    fs::create_directories(folder);
    testing::save(gradient_image(40, 30), folder / "photo.jpg");
    // Four digits, to go with the %04d below: number 7 becomes photo_0007.jpg, and sorting the
    // names gives the order of the numbers, which the checks on the first and last entry need.
    constexpr int count = 5000;
    std::string list;
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo_%04d.jpg", i);
        // A hard link is another name for the same file, so 5000 inputs cost the disk space of one
        // picture.
        fs::create_hard_link(folder / "photo.jpg", folder / name);
        list += (folder / name).string() + "\n";
    }
    // Checks that the test still tests what it is meant to. Each line has at least 417 bytes (200
    // + 200 for the folders, 14 for the name, two separators and a line feed), which makes
    // 2,085,000 for 5000 lines; the path of the temporary folder has to bring it over 2,097,152.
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
    // One picture for each input, and the report.
    ASSERT_EQ(written.size(), count + 1u);
    // "Quorvel_Report_" has 15 characters, so the two sides are equal only if the name begins with
    // it. The report is expected first because a capital "Q" sorts before the small "p" of the
    // pictures.
    EXPECT_EQ(written.front(), "Quorvel_Report_" + written.front().substr(15));
    EXPECT_EQ(written[1], "photo_0001_prepared.jpg");
    EXPECT_EQ(written.back(), "photo_5000_prepared.jpg");
}

// "-" reads the list from standard input, and its files take the place where the option stands:
// before c.webp, which thus becomes number 3. The empty line in the list counts as no file, and
// the last path is taken although no line end follows it.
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

// Each case writes into a folder of its own, o1 to o7, so none can pass on a picture that an
// earlier one left behind.
TEST(BatchCommand, OptionsFollowGetoptConventions) {
    TempDir dir;
    testing::save(gradient_image(400, 300), dir / "a.jpg");
    fs::copy_file(dir / "a.jpg", dir / "-dash.jpg");
    struct Case {
        std::vector<std::string> arguments;
        std::string output;  // in `dir`
        std::string first_line;
    };
    // The spellings in turn: a value after "=", as the next word, or joined to the letter, where
    // "-oo3" means the folder o3; "--out" as a beginning that fits one option; an option after the
    // file; letters joined as in "-qo"; and "--", after which "-dash.jpg" is a file and not an
    // option. The quiet case starts with the report line, as it prints no progress.
    const Case cases[] = {
        {{"--output=o1", "a.jpg"}, "o1/a_prepared.jpg", "[1/1] a.jpg"},
        {{"-o", "o2", "a.jpg"}, "o2/a_prepared.jpg", "[1/1] a.jpg"},
        {{"-oo3", "a.jpg"}, "o3/a_prepared.jpg", "[1/1] a.jpg"},
        {{"--out", "o4", "a.jpg"}, "o4/a_prepared.jpg", "[1/1] a.jpg"},
        {{"a.jpg", "--format=png", "-o", "o5"}, "o5/a_prepared.png", "[1/1] a.jpg"},
        {{"-qo", "o6", "-j2", "a.jpg"},
         "o6/a_prepared.jpg",
         "Report: " + in_folder("o6", "Quorvel_Report_")},
        {{"-o", "o7", "--", "-dash.jpg"}, "o7/-dash_prepared.jpg", "[1/1] -dash.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const BatchRun run = run_batch(c.arguments, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_THAT(run.out, StartsWith(c.first_line));
        EXPECT_TRUE(fs::exists(dir / c.output));
    }
}

// The choices are typed in other letter cases than the program's own, yet the report and the
// summary have to show its spelling: "Square Listing", "Top left", "Large".
TEST(BatchCommand, GoalsAndChoicesMatchInAnyLetterCase) {
    TempDir dir;
    testing::save(gradient_image(600, 400), dir / "a.jpg");
    const BatchRun run = run_batch(
        {"--goal", "square listing", "--target", "500 kb", "--position", "TOP LEFT", "--size",
         "large", "--format", "webp", "--watermark", "Shop", "-o", "out", "a.jpg"},
        dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Watermark applied: Top left, Large."));
    const std::vector<std::string> written = folder_entries(dir / "out");
    // The picture and the report. The report is at index 0 because its capital "Q" sorts before
    // "a_prepared.webp".
    ASSERT_EQ(written.size(), 2u);
    const std::string report = text_of(dir / "out" / written[0]);
    EXPECT_THAT(report, HasSubstr("\nGoal: Square Listing\n"));
    EXPECT_THAT(report, HasSubstr("\nTarget file size: 500.00 KB\n"));
    const vips::VImage square = testing::read_back(dir / "out" / "a_prepared.webp");
    // The input is 600 by 400, so equal sides can only come from the goal, which shows that
    // "square listing" took effect and was not just printed.
    EXPECT_EQ(square.width(), square.height());
}

// The photo does not pass the listing check, yet the status is 0: the check informs and does not
// count as a failed conversion. It is printed even with -q.
TEST(BatchCommand, AMarketplaceGoalFramesItsPhotosAndPrintsTheirCheck) {
    TempDir dir;
    testing::save(testing::product_photo({}), dir / "shoe.jpg");
    const BatchRun run =
        run_batch({"-q", "--goal", "AMAZON MAIN IMAGE", "-o", "out", "shoe.jpg"}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\nListing check: 0 of 1 image pass every check.\nshoe.jpg: "
                                   "Fill 15%: the photo has too few pixels to fill 88%.\n"));
    const vips::VImage framed = testing::read_back(dir / "out" / "shoe_prepared.jpg");
    EXPECT_EQ(framed.width(), 2000);
    EXPECT_EQ(framed.height(), 2000);
}

// A size of one's own is what --custom-kb asks for, whatever the goal's target was.
TEST(BatchCommand, ACustomSizeAloneMakesTheTargetCustom) {
    TempDir dir;
    testing::save(gradient_image(600, 400), dir / "a.jpg");
    // No --target is given here. An explicit --target other than Custom beside --custom-kb is
    // refused, as BadArgumentsAndSettingsExitWithTwo checks, but the target that comes with a goal
    // gives way to the custom size.
    const BatchRun run = run_batch(
        {"--goal", "Small Upload / 500 KB", "--custom-kb", "60", "-o", "out", "a.jpg"}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> written = folder_entries(dir / "out");
    ASSERT_EQ(written.size(), 2u);
    EXPECT_THAT(text_of(dir / "out" / written[0]), HasSubstr("\nTarget file size: 60.00 KB\n"));
}

TEST(BatchCommand, AFolderGivesItsImagesAsImportWholeFolderDoes) {
    TempDir dir;
    fs::create_directories(dir / "shoot" / "c.jpg");  // a folder, whatever its name says
    testing::save(gradient_image(400, 300), dir / "shoot" / "a.jpg");
    testing::save(gradient_image(400, 300), dir / "shoot" / "B.png");
    write_bytes(dir / "shoot" / "notes.txt", "not an image");
    fs::create_directories(dir / "empty");
    // a.jpg is named twice, directly and through "./shoot", and must be converted once although
    // the two spellings differ. With B.png that makes two images. The empty folder brings a
    // message on standard error but leaves the status at 0.
    const BatchRun run = run_batch({"-o", "out", "shoot/a.jpg", "empty", "./shoot"}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    // Its own order (capitals first, by character codes), less the image given before it.
    EXPECT_THAT(run.out, StartsWith("[1/2] a.jpg\n"));
    EXPECT_THAT(run.out, HasSubstr("\n[2/2] B.png\n"));
    EXPECT_EQ(run.err,
              "quorvel-batch: empty: This folder contains no supported JPG, PNG, WebP, HEIC, HEIF "
              "or AVIF images.\n");
    // Two pictures and the report: neither notes.txt nor the folder called c.jpg was taken for an
    // image.
    EXPECT_EQ(folder_entries(dir / "out").size(), 3u);
}

TEST(BatchCommand, PathListsSeparatedByNulOrByLinesWithAnyEnding) {
    TempDir dir;
    testing::save(gradient_image(400, 300), dir / "a.jpg");
    testing::save(gradient_image(300, 400), dir / "b.png");

    // As find -print0 writes it; --null counts wherever it stands.
    const BatchRun nul = run_batch({"--prefix", "n", "-o", "o1", "--from-file", "-", "-0"}, dir,
                                   std::string("a.jpg\0b.png\0", 12));
    // The list is 12 bytes, two names of 5 and a NUL after each, given with its length because the
    // literal alone would end at the first NUL. The last NUL closes the second path and does not
    // start an empty third one, hence "[2/2]" below.
    EXPECT_EQ(nul.status, 0) << nul.err;
    EXPECT_THAT(nul.out, StartsWith("[1/2] a.jpg\n"));
    EXPECT_THAT(nul.out, HasSubstr("\n[2/2] b.png\n"));
    // a.jpg is wider than high and b.png higher than wide, so the shape of the second output tells
    // which file it was made from.
    const vips::VImage second = testing::read_back(dir / "o1" / "n_002_prepared.jpg");
    EXPECT_GT(second.height(), second.width()) << "b.png's own picture";

    const BatchRun crlf =
        run_batch({"-o", "o2", "--from-file", "-"}, dir, "a.jpg\r\n \t\r\n\r\nb.png\r\n");
    // The carriage return must not become part of a name, or neither file would be found. The line
    // with a space and a tab and the empty one are passed over without a message.
    EXPECT_EQ(crlf.status, 0) << crlf.err;
    EXPECT_EQ(crlf.err, "");
    EXPECT_THAT(crlf.out, StartsWith("[1/2] a.jpg\n"));
    EXPECT_THAT(crlf.out, HasSubstr("\n[2/2] b.png\n"));
}

#if !defined(_WIN32)
// It is a real terminal, but TERM says "dumb", a kind that cannot move its cursor. The output has
// to look as it does on a pipe, without any escape byte.
TEST(BatchCommand, ADumbTerminalGetsALinePerEvent) {
    TempDir dir;
    testing::save(gradient_image(400, 300), dir / "a.jpg");
    const BatchRun run =
        run_on_terminal({"--output", (dir / "out").string(), (dir / "a.jpg").string()}, 80, "dumb");
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("[1/1] a.jpg\n[1/1] converted\nReport: "));
    EXPECT_THAT(run.out, Not(HasSubstr("\x1b")));
}

#endif

// Keeps the status as the system gave it, because one test has to tell death by a signal from an
// exit code; the others pass it through exit_status.
struct WatchedRun {
    int wait_status = 0;  // on Windows the exit code
    std::string output;
};

#if defined(_WIN32)
using ProcessId = unsigned long;

// Runs the program with standard output on a pipe, and standard error on the same pipe or,
// when `err_file` is given, in that file. After each read `watch` sees all the output so far,
// and stops reading by returning false.
WatchedRun run_watched(std::vector<std::string> arguments,
                       const std::function<bool(ProcessId, const std::string&)>& watch,
                       const fs::path& err_file = {}) {
    testing::ChildOptions options;
    options.err_file = err_file;
    // Without a file, errors join the output, so that a test can look for both kinds of text in
    // one place.
    options.errors_with_output = err_file.empty();
    // The program's number is passed as 0, so here `watch` can react to the output but has no
    // process to signal.
    options.watch = [&watch](const std::string& out) { return watch(0, out); };
    const testing::ChildRun run =
        testing::run_child(fs::absolute(QUORVEL_BATCH_EXE), arguments, options);
    return {run.exit_code, with_line_feeds(run.out)};
}
#else
using ProcessId = pid_t;

// Runs the program with standard output on a pipe, and standard error on the same pipe or,
// when `err_file` is given, in that file. After each read `watch` sees the program and all
// its output so far; it may signal the program, and stops reading by returning false.
WatchedRun run_watched(std::vector<std::string> arguments,
                       const std::function<bool(ProcessId, const std::string&)>& watch,
                       const fs::path& err_file = {}) {
    arguments.insert(arguments.begin(), QUORVEL_BATCH_EXE);
    std::vector<char*> argv = argv_of(arguments);
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // From here on the child's output goes into the pipe. When standard error is joined to the
        // same end, the two streams arrive in the order in which they were written.
        dup2(ends[1], STDOUT_FILENO);
        if (err_file.empty()) {
            dup2(ends[1], STDERR_FILENO);
        } else {
            dup2(open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        }
        // The copies made by dup2 are enough for the program. If it kept a reading end of its own,
        // the pipe would still have a reader after the test closed its end, and
        // AClosedStandardOutputStopsThePrintingNotTheBatch would not see what happens without one.
        close(ends[0]);
        close(ends[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The test has to give up its writing end, or the pipe would stay open after the program ended
    // and read would wait forever instead of reporting the end.
    close(ends[1]);
    WatchedRun run;
    char buffer[4096];
    for (bool reading = true; reading;) {
        const ssize_t n = read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(n));
        // `watch` gets the whole output so far, not just the new bytes, because a text it looks
        // for may be split between two reads.
        reading = watch(pid, run.output);
    }
    // Closed before the wait. If `watch` stopped early, an open but unread pipe could fill up and
    // block the program, and waitpid would not return.
    close(ends[0]);
    waitpid(pid, &run.wait_status, 0);
    return run;
}

#endif

// Large pictures, so that a batch is still running when the test acts on it.
std::vector<std::string> many_photos(const TempDir& dir, int count) {
    // One picture is encoded and hard links give it `count` names. photo.jpg itself is not in the
    // list returned. The numbers have no leading zeros, so photo_10 sorts before photo_2 by name;
    // the tests rely on the order of the arguments instead.
    testing::save(gradient_image(3000, 2000), dir / "photo.jpg");
    std::vector<std::string> paths;
    for (int i = 1; i <= count; ++i) {
        const std::string name = "photo_" + std::to_string(i) + ".jpg";
        fs::create_hard_link(dir / "photo.jpg", dir / name);
        paths.push_back((dir / name).string());
    }
    return paths;
}

std::vector<std::string> with_inputs(std::vector<std::string> options,
                                     const std::vector<std::string>& inputs) {
    options.insert(options.end(), inputs.begin(), inputs.end());
    return options;
}

// Windows has neither SIGTERM nor SIGHUP from outside, and its Ctrl+C reaches only the programs
// of a console.
#if !defined(_WIN32)
TEST(BatchCommand, StopSignalsEndTheBatchAfterTheImagesUnderWayWithItsReport) {
    TempDir dir;
    constexpr int total = 40;
    const std::vector<std::string> inputs = many_photos(dir, total);
    struct Case {
        int signal;
        const char* name;
        int status;  // 128 + the signal, as a shell reports it
    };
    // SIGINT is 2, SIGTERM 15 and SIGHUP 1, which gives 130, 143 and 129.
    const Case cases[] = {
        {SIGINT, "Ctrl+C", 130}, {SIGTERM, "SIGTERM", 143}, {SIGHUP, "SIGHUP", 129}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each signal, so that the files counted below come from one run.
        const fs::path folder = dir / ("out " + std::string(c.name));
        bool signalled = false;
        const WatchedRun run = run_watched(
            with_inputs({"--format", "PNG", "--jobs", "2", "--output", folder.string()}, inputs),
            [&](pid_t pid, const std::string& output) {
                // Waits for the first converted image, so that there is something to report, and
                // signals once. The flag matters because the text stays in the output and would be
                // found again after each read, and a second interrupt ends the program at once.
                if (!signalled && output.find("[1/40] converted") != std::string::npos) {
                    kill(pid, c.signal);
                    signalled = true;
                }
                return true;
            });
        const std::string& out = run.output;
        ASSERT_TRUE(signalled) << out;
        EXPECT_EQ(exit_status(run.wait_status), c.status) << out;
        EXPECT_THAT(out, HasSubstr("\nStopping after the images under way; interrupt again to "
                                   "stop at once.\n"));

        std::smatch match;
        // The pattern ends with "$" after the line feed, so the "Interrupted:" line has to be the
        // last thing printed.
        ASSERT_TRUE(std::regex_search(
            out, match, std::regex("\nInterrupted: ([0-9]+) of 40 images processed\\.\n$")))
            << out;
        const int processed = std::stoi(match[1]);
        ASSERT_GE(processed, 1);
        // If all 40 had been finished, the stop would have had nothing to cut short and the checks
        // on images not started would have no subject.
        ASSERT_LT(processed, total);
        const std::string last = std::to_string(processed);
        EXPECT_THAT(out, HasSubstr("[" + last + "/40] converted"));
        // Together with the line above: the images processed are exactly the first ones in order,
        // without a gap and without one begun after them.
        EXPECT_THAT(out, Not(HasSubstr("[" + std::to_string(processed + 1) + "/40]")));
        EXPECT_THAT(out, Not(HasSubstr("Done.")));

        // Only complete pictures, one per processed image, and the report of exactly those.
        std::vector<std::string> written = folder_entries(folder);
        ASSERT_EQ(written.size(), processed + 1u);
        const std::string report = text_of(folder / written.front());
        EXPECT_THAT(written.front(), StartsWith("Quorvel_Report_"));
        // Takes out the report, which sorts first, and leaves the pictures for the loop below.
        written.erase(written.begin());
        for (const std::string& name : written) {
            SCOPED_TRACE(name);
            EXPECT_EQ(testing::read_back(folder / name).width(), 1600);
        }
        // It says it was stopped, counts every image, and lists those not started.
        const std::string next = std::to_string(processed + 1);
        // If 5 images were processed, the report must say that it stopped after 5 of 40, with 40
        // selected, 5 converted and 35 not started. Entry 5 is then OK, while 6 and 40 are NOT
        // STARTED.
        EXPECT_THAT(report, HasSubstr("\nStopped after " + last +
                                      " of 40 images.\n"
                                      "Images selected: 40\nImages converted: " +
                                      last + "\n"));
        EXPECT_THAT(report,
                    HasSubstr("\nImages not started: " + std::to_string(total - processed) + "\n"));
        EXPECT_THAT(report, HasSubstr("\n" + last + ". photo_" + last + ".jpg\n   Status: OK\n"));
        EXPECT_THAT(report,
                    HasSubstr("\n" + next + ". photo_" + next + ".jpg\n   Status: NOT STARTED\n"));
        EXPECT_THAT(report, HasSubstr("\n40. photo_40.jpg\n   Status: NOT STARTED\n"));
    }
}

TEST(BatchCommand, ASecondInterruptEndsAtOnceWithOnlyCompletePictures) {
    TempDir dir;
    const std::vector<std::string> inputs = many_photos(dir, 40);
    // Counts the signals sent and also serves as the state of the watch: 0 waits for a converted
    // image, 1 for the program's answer to the first interrupt, and at 2 no more are sent.
    int interrupts = 0;
    const WatchedRun run = run_watched(
        with_inputs({"--format", "PNG", "--jobs", "2", "--output", (dir / "out").string()}, inputs),
        [&](pid_t pid, const std::string& output) {
            // The second only once the first was taken, or the two would count as one.
            if ((interrupts == 0 && output.find("[1/40] converted") != std::string::npos) ||
                (interrupts == 1 && output.find("Stopping after") != std::string::npos)) {
                kill(pid, SIGINT);
                ++interrupts;
            }
            return true;
        });
    ASSERT_EQ(interrupts, 2) << run.output;
    // The program has to die of the signal itself, not exit with 130 as after a single interrupt,
    // so the raw status is examined here.
    ASSERT_TRUE(WIFSIGNALED(run.wait_status)) << run.output;
    EXPECT_EQ(WTERMSIG(run.wait_status), SIGINT);
    EXPECT_THAT(run.output, Not(HasSubstr("Interrupted:")));
    for (const std::string& name : folder_entries(dir / "out")) {
        SCOPED_TRACE(name);
        // The folder may hold finished pictures and nothing else. A half-written file under
        // another name would fail this check, and so would a report, which a batch ended at once
        // does not write.
        ASSERT_THAT(name, EndsWith("_prepared.png"));
        EXPECT_EQ(testing::read_back(dir / "out" / name).width(), 1600);
    }
}

#endif

TEST(BatchCommand, AClosedStandardOutputStopsThePrintingNotTheBatch) {
    TempDir dir;
    const std::vector<std::string> inputs = many_photos(dir, 24);
    // As `quorvel-batch ... | head -n 2` does.
    const WatchedRun run = run_watched(
        with_inputs({"--output", (dir / "out").string()}, inputs),
        [](ProcessId, const std::string& output) {
            // Returns false at the second line end. run_watched then closes its end of the pipe,
            // and what the program prints after that finds no reader.
            return std::count(output.begin(), output.end(), '\n') < 2;
        },
        dir / "stderr.txt");
    EXPECT_EQ(exit_status(run.wait_status), 0) << "no signal ends it";
    EXPECT_EQ(read_bytes(dir / "stderr.txt"), "");
    const std::vector<std::string> written = folder_entries(dir / "out");
    // 24 pictures and the report, so the batch ran to its end although nobody was reading any
    // more.
    ASSERT_EQ(written.size(), 25u);
    EXPECT_THAT(written.front(), StartsWith("Quorvel_Report_"));
}

// Without a report, standard error is the batch's only account of what it did.
TEST(BatchCommand, AnUnexpectedEndTellsWhichImagesWereSavedAndWhyOthersFailed) {
    TempDir dir;
    const std::vector<std::string> inputs = many_photos(dir, 12);
    const fs::path out = dir / "out";
    bool removed = false;
    // One image at a time, so that the batch is still running once the folder is gone: with an
    // image a core, all may be saved before a loaded machine lets the test read the first lines.
    const WatchedRun run = run_watched(
        with_inputs({"--format", "PNG", "--jobs", "1", "--output", out.string()}, inputs),
        [&](ProcessId, const std::string& output) {
            // Two images are known to be saved by then, which is what the check for at least 2
            // saved relies on.
            if (!removed && output.find("[2/12] converted") != std::string::npos) {
                // The batch may write a file between the listing and the folder's removal.
                std::error_code error;
                // Tries up to 100 times, and the form with an error code does not throw when a
                // removal fails. `removed` is set from what is really on the disk, so the test
                // stops at the assertion if the folder is still there.
                for (int attempt = 0; attempt < 100 && fs::exists(out); ++attempt) {
                    fs::remove_all(out, error);
                }
                removed = !fs::exists(out);
            }
            return true;
        },
        dir / "stderr.txt");
    ASSERT_TRUE(removed) << run.output;
    EXPECT_EQ(exit_status(run.wait_status), 2) << run.output;
    const std::string err = text_of(dir / "stderr.txt");
    // With its folder gone the report cannot be written, and the error has to name it.
    EXPECT_THAT(err, HasSubstr("Quorvel_Report_"));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(
        err, match,
        std::regex("\nProcessed before the batch stopped: ([0-9]+) saved, ([0-9]+) failed, of "
                   "12 images\\.\n")))
        << err;
    const int saved = std::stoi(match[1]);
    const int failed = std::stoi(match[2]);
    EXPECT_GE(saved, 2);
    // What follows the count line, where the program lists the images one by one. It is copied
    // into a string for the searches below.
    const std::string account = match.suffix();
    // What was printed while the batch ran and the account at its end have to agree for each image
    // processed. If "[3/12] converted" was printed, the account must say "Saved: photo_3.jpg";
    // otherwise "[3/12] failed" must have been printed, and the account needs a "Failed:" line
    // with a reason.
    for (int index = 1; index <= saved + failed; ++index) {
        const std::string k = std::to_string(index);
        SCOPED_TRACE(k);
        if (run.output.find("[" + k + "/12] converted") != std::string::npos) {
            EXPECT_THAT(account, HasSubstr("Saved: photo_" + k + ".jpg\n"));
        } else {
            EXPECT_THAT(run.output, HasSubstr("[" + k + "/12] failed"));
            // "(^|\n)" ties the text to the start of a line, including the very first one, which
            // has no "\n" before it in `account`.
            EXPECT_TRUE(std::regex_search(
                account, std::regex("(^|\n)Failed: photo_" + k + "\\.jpg: [^\n]+\n")));
        }
    }
}

}  // namespace
}  // namespace quorvel
