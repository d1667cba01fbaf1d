/*
 * Writes real report files into temporary folders and compares their bytes, lines and names with
 * what is expected. ReportInput is the report's data together with the platform and clock to write
 * it with, so a test changes a few fields, calls write() and reads back the path it returns. The
 * clock stands still unless a test replaces it, which makes file names and the creation line
 * predictable. batch_of_two and expected_lines_of_two are a matching pair: a change to the one
 * needs the same change in the other, and several tests edit copies of both.
 */
#include "batch/report.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

#include "base/platform.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace quorvel::batch {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::read_bytes;
using quorvel::testing::TempDir;

// Month, day, minute and second have one digit, so the expected 2025-03-07_14-05-09 also shows
// that they are padded with a zero.
const LocalDateTime FIXED_TIME{2025, 3, 7, 14, 5, 9};

LocalDateTime fixed_time() {
    return FIXED_TIME;
}

// Puts `end` after every line, the last one included, as the report itself ends.
std::string joined(const std::vector<std::string>& lines, std::string_view end) {
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += end;
    }
    return text;
}

// The report of a plain batch; each test changes what it shows.
struct ReportInput : ConversionReport {
    // Other gives plain "\n" line ends whatever system runs the tests, which lines_of and has_line
    // count on.
    base::OsKind os = base::OsKind::Other;
    LocalTimeSource clock = fixed_time;

    // Sets no rows, counts, totals, prefix, watermark or target size, so a test that adds nothing
    // gets the report of an empty batch. The output folder is left to each test, which must set it
    // before write().
    ReportInput() {
        preset_name = "Marketplace Standard";
        preset_description = "Balanced JPG for marketplaces.";
        output.output_format = settings::OutputFormat::Jpg;
        output.max_width = 1600;
        output.quality = 90;
    }

    // Passes the platform and the clock as arguments, so Windows line ends can be tested on
    // another system. Nothing in the input changes, and a second call writes a second report.
    fs::path write() const { return write_conversion_report(*this, os, clock); }
};

// Splits at "\n" alone, so a "\r" would stay at the end of its line; reports written for Windows
// are therefore compared as whole text instead. The line end that closes the text adds no empty
// last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// `shape` is the text with every digit written as '9'.
bool has_shape(std::string_view text, std::string_view shape) {
    // Equal lengths are settled first, as the loop reads both texts with one index.
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A '9' in the shape asks for a digit, and any other character must match itself: "99-9"
        // takes "14-5" but neither "1a-5" nor "14_5".
        if (shape[i] == '9' ? !digit : text[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

// Compares whole lines, so a wanted text that is merely part of a longer line does not count.
bool has_line(const std::string& text, const std::string& wanted) {
    for (const std::string& line : lines_of(text)) {
        if (line == wanted) {
            return true;
        }
    }
    return false;
}

// One converted and one failed photo, with every optional setting on. The totals hold the
// converted photo's sizes alone: the 812345 bytes of the failed one are left out of total_before.
// The counts and totals are plain fields, so a test that adds a row has to adjust them itself.
ReportInput batch_of_two(const fs::path& folder) {
    ReportInput input;
    input.output_folder = folder;
    input.report_rows = {
        {"OK", "shoe-front.jpg", "shoe-front_prepared.jpg", "/photos/shoe-front.jpg",
         "/out/shoe-front_prepared.jpg", 3686000, 497880, 1.5, ""},
        {"FAILED", "shoe-side.png", "", "/photos/shoe-side.png", "", 812345, 0, 0.25,
         "cannot decode\nsecond line"},
    };
    input.filename_prefix = "shop";
    input.output.watermark.text = "Sample";
    input.output.watermark.position = settings::WatermarkPosition::TopLeft;
    input.output.watermark.size = settings::WatermarkSize::Large;
    input.output.target_bytes = 512000;
    input.total_before = 3686000;
    input.total_after = 497880;
    input.converted_count = 1;
    input.failed_count = 1;
    input.conversion_seconds = 75.3;
    return input;
}

// The sizes use steps of 1024: 3686000 bytes are 3.52 MB and 497880 are 486.21 KB. Saved is the
// difference, 3188120 bytes or 3.04 MB, which is 86.5% of the total before. The 75.3 seconds read
// as 1 min 15 sec, and shared by two photos they give 37.65, shown as 37.6. The failed photo has
// an Error line in place of Output and Size.
std::vector<std::string> expected_lines_of_two(const fs::path& folder) {
    return {
        "Quorvel Conversion Report",
        "Version: 0.7.27",
        "Created: 2025-03-07 14:05:09",
        "",
        "Summary",
        "-------",
        "Images selected: 2",
        "Images converted: 1",
        "Images failed: 1",
        "Total before: 3.52 MB",
        "Total after: 486.21 KB",
        "Saved: 3.04 MB (86.5%)",
        "Conversion time: 1 min 15 sec",
        "Average per image: 37.6 seconds",
        "Original photos changed: No",
        "",
        "Settings",
        "--------",
        "Goal: Marketplace Standard",
        "Goal description: Balanced JPG for marketplaces.",
        "File name prefix: shop",
        "Watermark text: Sample",
        "Watermark position: Top left",
        "Watermark size: Large",
        "Output format: JPG",
        "Maximum width: 1600 px",
        "Quality: 90",
        "Target file size: 500.00 KB",
        "Output folder: " + folder.string(),
        "Output naming: adds _prepared to new files; with a prefix, files are numbered",
        "Duplicate handling: existing output files are not overwritten; new files get a number",
        "",
        "Files",
        "-----",
        "1. shoe-front.jpg",
        "   Status: OK",
        "   Input: /photos/shoe-front.jpg",
        "   Output: /out/shoe-front_prepared.jpg",
        "   Size: 3.52 MB -> 486.21 KB",
        "",
        "2. shoe-side.png",
        "   Status: FAILED",
        "   Input: /photos/shoe-side.png",
        "   Error: cannot decode",
        "second line",
        "",
        "Privacy",
        "-------",
        "This report was created locally.",
        "Photos were not uploaded.",
        "Original files were not overwritten.",
        "Existing output files were not overwritten.",
    };
}

TEST(Report, ExactTextOfABatchOfTwoWithEachLineEnd) {
    struct Case {
        base::OsKind os;
        std::string_view end;
    };
    for (const Case c : {Case{base::OsKind::Other, "\n"}, Case{base::OsKind::MacOS, "\n"},
                         Case{base::OsKind::Windows, "\r\n"}}) {
        SCOPED_TRACE(static_cast<int>(c.os));
        // A new folder for each platform: with the clock standing still, a second report in the
        // same folder would get another name and the check of the path would fail.
        TempDir dir;
        ReportInput input = batch_of_two(dir.path());
        input.os = c.os;
        const fs::path path = input.write();
        EXPECT_EQ(path, dir / "Quorvel_Report_2025-03-07_14-05-09.txt");
        // Exact bytes: no byte-order mark, one line end after the last line, and the line
        // break inside the error message written as the platform's line end too.
        EXPECT_EQ(read_bytes(path), joined(expected_lines_of_two(dir.path()), c.end));
    }
}

TEST(Report, AStoppedBatchSaysSoCountsEveryImageAndListsThoseNotStarted) {
    TempDir dir;
    ReportInput input = batch_of_two(dir.path());
    input.stopped = true;
    // Together with the two rows these make the 5 images the report must count as selected,
    // although the converted and failed counts still add up to 2.
    input.not_started = {"/photos/shoe-back.jpg", "/photos/shoe-top.webp", "/photos/box.png"};
    std::vector<std::string> expected = expected_lines_of_two(dir.path());
    // Searches afresh at each call, because every insert into the vector can invalidate the
    // iterators found before it.
    const auto at = [&expected](std::string_view line) {
        return std::find(expected.begin(), expected.end(), line);
    };
    *at("Images selected: 2") = "Images selected: 5";
    // insert puts the new line before the one found, so the stop notice opens the summary; the
    // next insert adds 1 to land after the failed count.
    expected.insert(at("Images selected: 5"), "Stopped after 2 of 5 images.");
    expected.insert(at("Images failed: 1") + 1, "Images not started: 3");
    // The average is over the images processed.
    ASSERT_NE(at("Average per image: 37.6 seconds"), expected.end());
    // The numbering runs on from the two processed rows, so the first image not started is 3. Each
    // block closes with an empty line, like the blocks of processed images.
    expected.insert(
        at("Privacy"),
        {"3. shoe-back.jpg", "   Status: NOT STARTED", "   Input: /photos/shoe-back.jpg", "",
         "4. shoe-top.webp", "   Status: NOT STARTED", "   Input: /photos/shoe-top.webp", "",
         "5. box.png", "   Status: NOT STARTED", "   Input: /photos/box.png", ""});
    EXPECT_EQ(lines_of(read_bytes(input.write())), expected);

    // Stopped before its first image: nothing processed, every image listed.
    ReportInput none;
    none.output_folder = dir / "none";
    // The folder has to exist beforehand, since writing a report into a missing folder raises an
    // error and does not create it.
    fs::create_directories(none.output_folder);
    none.stopped = true;
    none.not_started = {"/photos/a.jpg"};
    const std::string text = read_bytes(none.write());
    // The noun follows the total, so one selected image gives "0 of 1 image".
    EXPECT_NE(text.find("Stopped after 0 of 1 image.\nImages selected: 1\n"), std::string::npos);
    EXPECT_NE(text.find("-----\n1. a.jpg\n   Status: NOT STARTED\n   Input: /photos/a.jpg\n\n"
                        "Privacy\n"),
              std::string::npos);
    // With no image processed there is nothing to divide by, and the average has to read as zero.
    EXPECT_TRUE(has_line(text, "Average per image: 0.0 seconds"));
}

TEST(Report, MixedLineBreaksInAMessageAllBecomeTheLineEnd) {
    TempDir dir;
    ReportInput input = batch_of_two(dir.path());
    // Holds all three kinds of line break. "\r\n" must count as one break: taken as two, it would
    // leave an empty line between a and b.
    input.report_rows[1].error = "a\r\nb\rc\nd";
    input.os = base::OsKind::Windows;
    const std::string text = read_bytes(input.write());
    // After d come the end of the message's last line and the empty line that closes the block,
    // hence two line ends in a row.
    EXPECT_NE(text.find("   Error: a\r\nb\r\nc\r\nd\r\n\r\nPrivacy\r\n"), std::string::npos);
    input.os = base::OsKind::Other;
    const std::string unix_text = read_bytes(input.write());
    EXPECT_NE(unix_text.find("   Error: a\nb\nc\nd\n\nPrivacy\n"), std::string::npos);
    // On this platform no "\r" of the message may survive, not even the one that stood alone.
    EXPECT_EQ(unix_text.find('\r'), std::string::npos);
}

TEST(Report, NamesStayOnTheirLineAndTheReportStaysUtf8) {
    TempDir dir;
    ReportInput input = batch_of_two(dir.path());
    // File names on Linux may hold any bytes but '/' and NUL.
    input.report_rows[0].input_name = "bad\xFF\xC3name\nline two.jpg";
    // Neither \xFF nor a \xC3 followed by a plain letter is valid UTF-8, and each of the two bytes
    // turns into its own U+FFFD. The line break becomes a visible backslash and n, so the name
    // cannot start a line that looks like part of the report.
    input.report_rows[0].input_path = "/photos/bad\xFF\xC3name\nline two.jpg";
    input.report_rows[0].output_path = "/out/bad\xFF\xC3name\rline two\u2028_prepared.jpg";
    // Vertical tab, form feed and U+0085 also break lines for some readers and are written as
    // escapes, as U+2028 is in the output path above. The ordinary tab stays as it is.
    input.report_rows[1].input_name = "tab\there\x0Bvt\x0C\u0085.png";
    input.report_rows[1].input_path = "/photos/tab\there\x0Bvt\x0C\u0085.png";
    // The first two bytes of a three-byte character whose last byte is missing; they come out as
    // two U+FFFD.
    input.report_rows[1].error = "cannot decode \xE2\x82 here\nsecond line";
    const std::string text = read_bytes(input.write());
    EXPECT_TRUE(base::is_valid_utf8(text));
    const std::vector<std::string> lines = lines_of(text);
    const auto files = std::find(lines.begin(), lines.end(), "Files");
    ASSERT_NE(files, lines.end());
    // Skips the heading and its underline, then takes 13 lines: six for each image with its
    // closing empty line, and the Privacy heading. That heading shows that no name or message
    // added a line of its own.
    const std::vector<std::string> blocks(files + 2, files + 15);
    EXPECT_EQ(blocks, (std::vector<std::string>{
                          "1. bad\uFFFD\uFFFDname\\nline two.jpg",
                          "   Status: OK",
                          "   Input: /photos/bad\uFFFD\uFFFDname\\nline two.jpg",
                          "   Output: /out/bad\uFFFD\uFFFDname\\rline two\\u2028_prepared.jpg",
                          "   Size: 3.52 MB -> 486.21 KB",
                          "",
                          "2. tab\there\\vvt\\f\\u0085.png",
                          "   Status: FAILED",
                          "   Input: /photos/tab\there\\vvt\\f\\u0085.png",
                          // A message keeps its line breaks, as line ends.
                          "   Error: cannot decode \uFFFD\uFFFD here",
                          "second line",
                          "",
                          "Privacy",
                      }));
}

TEST(Report, EmptyBatch) {
    TempDir dir;
    ReportInput input;
    input.output_folder = dir.path();
    input.conversion_seconds = 0.01;
    const std::string text = read_bytes(input.write());
    EXPECT_TRUE(has_line(text, "Images selected: 0"));
    EXPECT_TRUE(has_line(text, "Total before: 0 B"));
    EXPECT_TRUE(has_line(text, "Total after: 0 B"));
    EXPECT_TRUE(has_line(text, "Saved: 0 B"));
    EXPECT_TRUE(has_line(text, "Average per image: 0.0 seconds"));
    // The notice stands in place of the image blocks and, unlike them, has no empty line before
    // the next heading.
    EXPECT_NE(text.find("\n-----\nNo files were processed.\nPrivacy\n-------\n"),
              std::string::npos);
}

TEST(Report, TheListingCheckOfAFramedOutputFollowsItsSize) {
    TempDir dir;
    ReportInput input = batch_of_two(dir.path());
    engine::ListingCheck check;
    // Each item is written as its label, a colon, its text and a full stop, whether it passed or
    // not, and the items are joined by spaces on one line.
    check.items = {{"Fill 88%", true, "PASS"},
                   {"Size 800 x 800 px", false, "below Amazon's 1000 px for zoom"}};
    // Just the first image gets a check, so the block of the second must show no such line.
    input.report_rows[0].listing_check = check;
    const std::string text = read_bytes(input.write());
    EXPECT_NE(text.find("   Size: 3.52 MB -> 486.21 KB\n   Listing check: Fill 88%: PASS. Size 800 "
                        "x 800 px: below Amazon's 1000 px for zoom.\n\n2. shoe-side.png\n"),
              std::string::npos)
        << text;
    // Every other line is the report's as it always was.
    std::vector<std::string> lines = lines_of(text);
    // Taking the check lines out must leave exactly the usual report, which shows that the check
    // adds its line and moves or changes nothing else.
    lines.erase(std::remove_if(
                    lines.begin(), lines.end(),
                    [](const std::string& line) { return line.starts_with("   Listing check: "); }),
                lines.end());
    EXPECT_EQ(lines, expected_lines_of_two(dir.path()));
}

TEST(Report, PrefixAndWatermarkOff) {
    TempDir dir;
    ReportInput input;
    input.output_folder = dir.path();
    // Position and size are chosen, yet without a text the watermark is off on every line.
    input.output.watermark.position = settings::WatermarkPosition::Center;
    input.output.watermark.size = settings::WatermarkSize::Small;
    const std::string text = read_bytes(input.write());
    // The prefix and the target size were not set at all, and they must read as Off too rather
    // than be left out.
    for (const char* line :
         {"File name prefix: Off", "Watermark text: Off", "Watermark position: Off",
          "Watermark size: Off", "Target file size: Off"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(has_line(text, line));
    }
}

TEST(Report, TargetSizeLines) {
    struct Case {
        std::int64_t bytes;
        std::string line;
    };
    // 512000 / 1024 is 500.00 and stays in KB, 1048576 is exactly 1024 * 1024 and is already shown
    // in MB, and 10240000 / 1048576 is 9.766, rounded up to 9.77.
    for (const Case& c :
         {Case{512000, "Target file size: 500.00 KB"}, Case{1048576, "Target file size: 1.00 MB"},
          Case{10240000, "Target file size: 9.77 MB"}}) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        ReportInput input;
        input.output_folder = dir.path();
        input.output.target_bytes = c.bytes;
        EXPECT_TRUE(has_line(read_bytes(input.write()), c.line));
    }
}

TEST(Report, OneImageAverageEqualsTheConversionTimeAndLargerOutputsSaySo) {
    TempDir dir;
    ReportInput input;
    input.output_folder = dir.path();
    input.report_rows = {{"OK", "a.png", "a_prepared.png", "/in/a.png", "/out/a_prepared.png",
                          3000000, 3150000, 4.2, ""}};
    input.total_before = 3000000;
    input.total_after = 3150000;
    input.converted_count = 1;
    // 4.25 lies exactly between two tenths and shows as 4.2. With one image the average is the
    // same number and must be rounded the same way.
    input.conversion_seconds = 4.25;
    const std::string text = read_bytes(input.write());
    EXPECT_TRUE(has_line(text, "Conversion time: 4.2 seconds"));
    EXPECT_TRUE(has_line(text, "Average per image: 4.2 seconds"));
    // The output grew by 150000 bytes, which is 146.48 KB and 5.0% of the 3000000 before, so the
    // line changes its wording instead of showing a negative saving.
    EXPECT_TRUE(has_line(text, "Output is 146.48 KB (5.0%) larger"));
}

TEST(Report, TwoReportsInTheSameSecondAreBothKept) {
    TempDir dir;
    ReportInput first = batch_of_two(dir.path());
    // An empty batch, so that its text differs from the first report's and an overwritten file
    // would be noticed.
    ReportInput second;
    second.output_folder = dir.path();
    const fs::path first_path = first.write();
    const std::string first_text = read_bytes(first_path);
    const fs::path second_path = second.write();
    // A third report in the same second shows that the search for a free name goes on after its
    // first substitute is taken as well.
    const fs::path third_path = second.write();

    EXPECT_EQ(first_path.filename(), "Quorvel_Report_2025-03-07_14-05-09.txt");
    EXPECT_NE(second_path, first_path);
    EXPECT_NE(third_path, second_path);
    EXPECT_EQ(read_bytes(first_path), first_text);
    EXPECT_TRUE(has_line(read_bytes(second_path), "No files were processed."));
    for (const fs::path& path : {first_path, second_path, third_path}) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(path.parent_path(), dir.path());
        const std::string name = path.filename().string();
        EXPECT_TRUE(name.starts_with("Quorvel_Report_") && name.ends_with(".txt"));
    }
    // Three files in the folder mean three different names, which also covers the first and third
    // paths that are not compared directly, and that nothing else was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

TEST(Report, NameAndCreatedLineFromTheLocalClock) {
    TempDir dir;
    ReportInput input;
    input.output_folder = dir.path();
    // A year of three digits must be padded to four, in the file name as well as in the creation
    // line.
    input.clock = [] { return LocalDateTime{987, 1, 2, 3, 4, 5}; };
    const fs::path path = input.write();
    EXPECT_EQ(path.filename(), "Quorvel_Report_0987-01-02_03-04-05.txt");
    EXPECT_TRUE(has_line(read_bytes(path), "Created: 0987-01-02 03:04:05"));

    // The real clock gives an unknown time, so here the name can be checked by its shape alone.
    input.clock = current_local_time;
    const std::string name = input.write().filename().string();
    EXPECT_TRUE(has_shape(name, "Quorvel_Report_9999-99-99_99-99-99.txt")) << name;
}

TEST(Report, AFolderThatCannotBeWrittenRaisesWithTheSystemMessage) {
    TempDir dir;
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // case uses it as a folder.
    std::ofstream(dir / "plain-file") << "x";
    struct Case {
        fs::path folder;
        std::errc error;
    };
    const Case cases[] = {
        {dir / "removed", std::errc::no_such_file_or_directory},
        // Windows says only that the path is not there.
        {dir / "plain-file", base::current_os() == base::OsKind::Windows
                                 ? std::errc::no_such_file_or_directory
                                 : std::errc::not_a_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        ReportInput input;
        input.output_folder = c.folder;
        const fs::path expected_path = c.folder / "Quorvel_Report_2025-03-07_14-05-09.txt";
        try {
            input.write();
            // Reached only if write() returned normally; without it a write that raised nothing
            // would pass unnoticed.
            ADD_FAILURE() << "no error raised";
        } catch (const std::system_error& error) {
            // Equal error codes need the same category as well as the same number, and
            // make_error_code gives the generic category, so the raised error must carry that one
            // on every platform.
            EXPECT_EQ(error.code(), std::make_error_code(c.error));
            // The text has to be the full path of the report, a colon and the system's message,
            // with nothing before or after.
            EXPECT_EQ(std::string(error.what()),
                      expected_path.string() + ": " + std::make_error_code(c.error).message());
        }
    }
    // The failed attempt must not have created the missing folder on its way.
    EXPECT_FALSE(fs::exists(dir / "removed"));
}

TEST(Report, AReadOnlyFolderRaisesAndLeavesNothing) {
    TempDir dir;
    const fs::path folder = dir / "locked";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    // Some users, such as root, may write despite the permissions, and then the test could prove
    // nothing. If the probe cannot be opened it leaves no file, so the folder is still empty for
    // the last check.
    if (std::ofstream(folder / "probe")) {
        GTEST_SKIP() << "permissions are not enforced for this user";
    }
    ReportInput input;
    input.output_folder = folder;
    // EXPECT_THROW looks at the type alone, so the inner try checks the code.
    EXPECT_THROW(
        {
            try {
                input.write();
            } catch (const std::system_error& error) {
                EXPECT_EQ(error.code(), std::make_error_code(std::errc::permission_denied));
                // Passes the error on to EXPECT_THROW, which would otherwise see nothing thrown
                // and fail.
                throw;
            }
        },
        std::system_error);
    // The owner kept the right to read the folder, so it can be listed while still locked.
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace quorvel::batch
