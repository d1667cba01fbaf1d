/*
 * Runs whole batches through run_conversion_worker on real files in temporary folders and checks
 * what a caller gets back: the events, the output files and the text report. A test builds a job
 * with plain_job or goals_job, runs it, drains the queue once the worker has returned, and reads
 * the report at the path the closing done event gives. The parallel tests reduce a run to an
 * Observed value, so that a batch with one job can be compared with the same batch run with
 * several. Folders must be read while their TempDir is still in scope. The closing tests check the
 * memory budget's arithmetic and the priority of the batch's threads.
 */
#include "batch/worker.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vips/vips8>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "base/platform.h"
#include "base/text.h"
#include "batch/formatting.h"
#include "batch/image_pool.h"
#include "batch/in_flight_budget.h"
#include "batch/report.h"
#include "engine/kept_original.h"
#include "engine/memory_estimate.h"
#include "engine/naming.h"
#include "engine/pipeline.h"
#include "support/conversion_args.h"
#include "support/events.h"
#include "support/images.h"
#include "support/product_photos.h"
#include "support/temp_dir.h"

namespace quorvel::batch {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::event_type;
using quorvel::testing::flat_image;
using quorvel::testing::folder_entries;
using quorvel::testing::read_bytes;
using quorvel::testing::save;
using quorvel::testing::TempDir;

// One flat grey compresses to a small file and decodes fast, which suits tests that care about
// names, counts and sizes but not about the picture.
void write_jpeg(const fs::path& path, int width, int height) {
    save(flat_image(width, height, {120, 120, 120}), path, ".jpg");
}

// The fourth value gives the picture an alpha band, so converting it to JPG, which has no alpha,
// also takes the path that removes transparency.
void write_png(const fs::path& path, int width, int height) {
    save(flat_image(width, height, {200, 200, 200, 200}), path, ".png");
}

// Throws if the file is missing, so a test that asks for the size of an output that was not
// written fails here. The cast gives the signed type that the expected sums are kept in.
std::int64_t size_of(const fs::path& path) {
    return static_cast<std::int64_t>(fs::file_size(path));
}

// The job most tests start from: JPG, at most 1600 pixels wide, quality 90, no prefix and no name
// pattern set. Tests change single fields afterwards, and several expected widths and report lines
// rest on the 1600 and the 90, so a change here reaches far beyond this helper.
ConversionJob plain_job(const fs::path& output_folder, std::vector<fs::path> inputs) {
    ConversionJob job;
    job.selected_files = std::move(inputs);
    job.output_folder = output_folder;
    job.output.output_format = settings::OutputFormat::Jpg;
    job.preset_name = "Marketplace Standard";
    job.preset_description = "Balanced JPG for marketplaces.";
    job.output.max_width = 1600;
    job.output.quality = 90;
    job.output.watermark.position = settings::WatermarkPosition::BottomRight;
    job.output.watermark.size = settings::WatermarkSize::Normal;
    return job;
}

// Runs the job the way the window does, on a thread of its own, and collects every event.
std::vector<ConversionEvent> run_on_thread(const ConversionJob& job,
                                           const WorkerOptions& options = {}) {
    // The queue must outlive the thread, which holds a reference to it. std::thread copies its
    // arguments unless they are wrapped, so without std::ref the events would not arrive in this
    // queue.
    ConversionQueue queue;
    std::thread worker(run_conversion_worker, job, std::ref(queue), options);
    worker.join();
    std::vector<ConversionEvent> events;
    // Draining starts after the join, when nothing can push any more, so an empty queue means the
    // end of the batch and not a pause in it.
    while (auto event = queue.try_pop()) {
        events.push_back(std::move(*event));
    }
    return events;
}

// Reduces events to their type names, so that one comparison checks both how many events came and
// in which order, before a test indexes into them or calls std::get.
std::vector<std::string_view> types_of(const std::vector<ConversionEvent>& events) {
    std::vector<std::string_view> types;
    for (const ConversionEvent& event : events) {
        types.push_back(event_type(event));
    }
    return types;
}

// The event order a finished batch must show, whatever order its images were converted in: a start
// and a done per image, then one closing done. For 2 images that is 5 entries, and for 0 images
// just the closing one.
std::vector<std::string_view> types_of_batch(std::size_t images) {
    std::vector<std::string_view> types;
    for (std::size_t i = 0; i < images; ++i) {
        types.push_back("progress_start");
        types.push_back("progress_done");
    }
    types.push_back("done");
    return types;
}

// `text`, written with "\n", with the line ends the report has on this system.
std::string with_line_ends(std::string_view text) {
    // Where the system ends lines with "\r\n", "a\nb" becomes "a\r\nb"; where it uses "\n", the
    // text comes back unchanged.
    const std::string end(base::line_end());
    std::string ended;
    for (const char c : text) {
        ended += c == '\n' ? end : std::string(1, c);
    }
    return ended;
}

// `wanted` may span lines, written with "\n"; the report ends its lines as the system does.
bool has_line(const std::string& text, std::string_view wanted) {
    // The line end is required on both sides, so "Images failed: 1" does not match inside "Images
    // failed: 10" or in the middle of a longer line. For the same reason the report's very first
    // line cannot be found this way, as no line end comes before it.
    const std::string end(base::line_end());
    return text.find(end + with_line_ends(wanted) + end) != std::string::npos;
}

// The end of a batch asked to stop as its first image starts, as the window's Stop or Ctrl+C
// would; `jobs` 1, so that it stops with images still to start.
DoneEvent stopped_at_first_image(const ConversionJob& job) {
    // The flag is shared by the hook that sets it and the worker that reads it. Both use it by
    // address, and run_conversion_worker is called directly on this thread, so the flag outlives
    // their use.
    std::atomic<bool> stop{false};
    ConversionQueue queue;
    run_conversion_worker(job, queue,
                          {.jobs = 1,
                           .stop_requested = &stop,
                           .on_image_started = [&stop](std::size_t, std::size_t) { stop = true; }});
    // Keeps overwriting until the queue is empty, which leaves the last event. If the batch ended
    // with a fatal error instead of a done event, std::get throws and the test fails.
    std::optional<ConversionEvent> last;
    while (auto event = queue.try_pop()) {
        last = std::move(event);
    }
    return std::get<DoneEvent>(*last);
}

// Gets the expected error text by converting the same input on its own, outside any batch. Tests
// thus check that the batch passes the engine's message on unchanged, without repeating the
// wording here.
std::string failure_message_of(const fs::path& input) {
    TempDir scratch;
    const engine::ConversionArgs args =
        quorvel::testing::args_for(input).into(scratch.path()).stem("probe");
    try {
        engine::convert_single_image(args);
    } catch (const std::exception& error) {
        return error.what();
    }
    // Returned when the input converts after all. It is text that no expected failure should
    // equal, so the comparison in the calling test shows the mistake.
    return "(no failure)";
}

// Covers the full result of a batch with a failure in the middle: numbering, running counts,
// totals and the report must all account for the failed image without letting it disturb its
// neighbours.
TEST(Worker, ThreeImagesWithAPrefixWhoseSecondFails) {
    TempDir in, out;
    write_jpeg(in / "front.jpg", 800, 600);
    std::ofstream(in / "side.png") << "this is not a picture";
    write_png(in / "back.png", 2000, 500);

    // The order of this list fixes everything checked below: list position 1, 2 and 3 become the
    // event indexes, the report's numbers and the digits in the output names.
    ConversionJob job = plain_job(out.path(), {in / "front.jpg", in / "side.png", in / "back.png"});
    job.filename_prefix = "shop";
    job.output.target_bytes = std::nullopt;
    const std::vector<ConversionEvent> events = run_on_thread(job);

    // The failed image keeps its number.
    ASSERT_EQ(types_of(events), types_of_batch(3));
    const fs::path first = out / "shop_001_prepared.jpg";
    const fs::path third = out / "shop_003_prepared.jpg";
    ASSERT_TRUE(fs::is_regular_file(first));
    ASSERT_TRUE(fs::is_regular_file(third));
    // The picture was written 2000 pixels wide, above the job's maximum of 1600, so this also
    // shows that the third image was resized after the second had failed.
    EXPECT_EQ(vips::VImage::new_from_file(base::path_to_utf8(third).c_str()).width(), 1600);

    const std::string names[] = {"front.jpg", "side.png", "back.png"};
    // Running totals after each image: front.jpg gives 1 converted and 0 failed, side.png 1 and 1,
    // back.png 2 and 1. They count in list order, so they do not depend on which image finished
    // first.
    const std::size_t converted_after[] = {1, 1, 2};
    const std::size_t failed_after[] = {0, 1, 1};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Image i has its start at events[2 * i] and its done at events[2 * i + 1]. For i = 2
        // these are entries 4 and 5, and entry 6 is the batch's closing event.
        const auto& start = std::get<ProgressStartEvent>(events[2 * i]);
        EXPECT_EQ(start.index, i + 1);
        EXPECT_EQ(start.total, 3u);
        EXPECT_EQ(start.name, names[i]);
        EXPECT_EQ(start.path, job.selected_files[i]);
        EXPECT_EQ(start.format, settings::OutputFormat::Jpg);
        const auto& done = std::get<ProgressDoneEvent>(events[2 * i + 1]);
        EXPECT_EQ(done.index, i + 1);
        EXPECT_EQ(done.total, 3u);
        EXPECT_EQ(done.converted_count, converted_after[i]);
        EXPECT_EQ(done.failed_count, failed_after[i]);
        EXPECT_EQ(done.failure, i == 1 ? failure_message_of(in / "side.png") : "");
        // The estimate depends on the machine's speed, so only its sign can be checked here. The
        // last image's value is checked exactly below, since nothing remains after it.
        EXPECT_GE(done.remaining_seconds, 0.0);
    }
    EXPECT_EQ(std::get<ProgressDoneEvent>(events[5]).remaining_seconds, 0.0);

    const auto& done = std::get<DoneEvent>(events.back());
    // Only the two converted inputs count. Adding the failed file's size to the total before, with
    // no output to set against it, would make the batch look as if it had saved that much.
    const std::int64_t before = size_of(in / "front.jpg") + size_of(in / "back.png");
    const std::int64_t after = size_of(first) + size_of(third);
    EXPECT_EQ(done.converted_count, 2u);
    EXPECT_EQ(done.failed_files,
              std::vector<std::string>{"side.png: " + failure_message_of(in / "side.png")});
    EXPECT_EQ(done.before_text, format_file_size(before));
    EXPECT_EQ(done.after_text, format_file_size(after));
    EXPECT_EQ(done.size_change_text, format_size_change(before, after));
    EXPECT_EQ(done.output_folder, out.path());
    EXPECT_EQ(done.output.watermark.position, settings::WatermarkPosition::BottomRight);
    EXPECT_FALSE(done.output.target_bytes.has_value());
    EXPECT_GT(done.conversion_seconds, 0.0);

    EXPECT_EQ(done.report_path.parent_path(), out.path());
    // The exact listing also shows that no temporary file and no shop_002 output were left behind.
    // The report comes first because an upper-case Q sorts before a lower-case s.
    EXPECT_EQ(folder_entries(out.path()),
              (std::vector<std::string>{done.report_path.filename().string(),
                                        "shop_001_prepared.jpg", "shop_003_prepared.jpg"}));
    const std::string report = read_bytes(done.report_path);
    // Every entry is made a std::string, since a braced list in a range-for must have one element
    // type and would not compile with plain literals mixed in. Entries that span lines also fix
    // the order of those lines in the report.
    for (const std::string& line : {
             std::string("Images selected: 3"),
             std::string("Images converted: 2"),
             std::string("Images failed: 1"),
             "Total before: " + format_file_size(before),
             "Total after: " + format_file_size(after),
             std::string("File name prefix: shop"),
             "2. side.png\n   Status: FAILED\n   Input: " + (in / "side.png").string() +
                 "\n   Error: " + failure_message_of(in / "side.png"),
             "3. back.png\n   Status: OK\n   Input: " + (in / "back.png").string() +
                 "\n   Output: " + third.string() +
                 "\n   Size: " + format_file_size(size_of(in / "back.png")) + " -> " +
                 format_file_size(size_of(third)),
         }) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(has_line(report, line));
    }
}

// A batch in which nothing converts is still a finished batch: it ends with a done event and a
// report, not with a fatal error, and its totals are zero.
TEST(Worker, AllInputsMissing) {
    TempDir in, out;
    const ConversionJob job = plain_job(out.path(), {in / "gone.jpg", in / "lost.png"});
    const std::vector<ConversionEvent> events = run_on_thread(job);

    ASSERT_EQ(types_of(events), types_of_batch(2));
    const auto& done = std::get<DoneEvent>(events.back());
    // Taken from the standard library because the wording of a system error differs between
    // platforms.
    const std::string missing =
        std::make_error_code(std::errc::no_such_file_or_directory).message();
    EXPECT_EQ(done.converted_count, 0u);
    EXPECT_EQ(done.failed_files,
              (std::vector<std::string>{"gone.jpg: " + missing, "lost.png: " + missing}));
    EXPECT_EQ(done.before_text, "0 B");
    EXPECT_EQ(done.after_text, "0 B");
    EXPECT_EQ(done.size_change_text, "Saved: 0 B");
    // events[3] is the done event of the second and last image. Its remaining time must be exactly
    // 0 even though no image has converted that an estimate could be based on.
    EXPECT_EQ(std::get<ProgressDoneEvent>(events[3]).failed_count, 2u);
    EXPECT_EQ(std::get<ProgressDoneEvent>(events[3]).remaining_seconds, 0.0);

    EXPECT_EQ(folder_entries(out.path()),
              std::vector<std::string>{done.report_path.filename().string()});
    const std::string report = read_bytes(done.report_path);
    EXPECT_TRUE(has_line(report, "Total before: 0 B"));
    EXPECT_TRUE(has_line(report, "Total after: 0 B"));
    EXPECT_TRUE(has_line(report, "1. gone.jpg\n   Status: FAILED"));
    EXPECT_TRUE(has_line(report, "   Error: " + missing));
    // A failed image has no output to compare with, so the report must leave the size line out
    // altogether. The search is for the bare label, which would catch it with whatever numbers
    // followed.
    EXPECT_EQ(report.find("   Size:"), std::string::npos);
}

TEST(Worker, AMissingInputDoesNotStopTheNext) {
    TempDir in, out;
    write_jpeg(in / "deleted.jpg", 64, 64);
    write_jpeg(in / "kept.jpg", 64, 64);
    // Removed after it was written, as when a file disappears between being selected and being
    // converted. The missing image comes first, so the next one is converted only if the batch
    // goes on after a failure.
    fs::remove(in / "deleted.jpg");
    const std::vector<ConversionEvent> events =
        run_on_thread(plain_job(out.path(), {in / "deleted.jpg", in / "kept.jpg"}));
    ASSERT_EQ(types_of(events), types_of_batch(2));
    const auto& done = std::get<DoneEvent>(events.back());
    EXPECT_EQ(done.converted_count, 1u);
    ASSERT_EQ(done.failed_files.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(out / "kept_prepared.jpg"));
}

TEST(Worker, ABatchRemovesTheTemporaryThatAKilledOneLeftInItsFolder) {
    TempDir in, out;
    write_jpeg(in / "a.jpg", 64, 64);
    // The name has the form of a batch's own temporary files: a leading dot, 16 hexadecimal digits
    // and the .part ending. The exact folder listing at the end fails if this file survives.
    std::ofstream(out / ".quorvel-0123456789abcdef.part") << "half an output";
    const std::vector<ConversionEvent> events =
        run_on_thread(plain_job(out.path(), {in / "a.jpg"}));
    ASSERT_EQ(types_of(events), types_of_batch(1));
    const auto& done = std::get<DoneEvent>(events.back());
    EXPECT_EQ(folder_entries(out.path()),
              (std::vector<std::string>{done.report_path.filename().string(), "a_prepared.jpg"}));
}

#if defined(__linux__)
// Unlike a failed image, a failed report replaces the closing done event. The images have been
// converted by then and must stay where they are.
TEST(Worker, AReportThatCannotBeWrittenEndsTheBatchWithOneFatalError) {
    // A folder so deep that the outputs' paths still fit the system's limit but the longer
    // report name does not: the images are written, the report cannot be.
    TempDir base;
    // The limit counts the terminating null, so a path may have at most 4095 characters.
    constexpr std::size_t path_limit = 4096;
    fs::path folder = base.path();
    // 4096 - 1 - 15 - 8 = 4072 characters for the folder. An output then ends at 4072 + 1 + 14 =
    // 4087, which leaves 8 to spare, too few for the report's longer name.
    const std::size_t wanted = path_limit - 1 - std::string("a_prepared.jpg/").size() - 8;
    // A single folder name has its own limit of 255 on common Linux file systems, so the length is
    // built from parts of 200. Each pass adds 201 characters, the separator included, and the loop
    // stops while the path is still shorter than wanted.
    while (folder.string().size() + 201 < wanted) {
        folder /= std::string(200, 'd');
    }
    // Fills the rest exactly: the 1 taken off is for the separator that the append adds. What is
    // left for this name is at most 200 characters, so it also stays below the limit for one name.
    folder /= std::string(wanted - folder.string().size() - 1, 'e');
    ASSERT_EQ(folder.string().size(), wanted);
    fs::create_directories(folder);

    TempDir in;
    write_jpeg(in / "a.jpg", 64, 64);
    write_jpeg(in / "b.jpg", 64, 64);
    const std::vector<ConversionEvent> events =
        run_on_thread(plain_job(folder, {in / "a.jpg", in / "b.jpg"}));

    // Both images still report their start and done, and only the closing entry differs from that
    // of a normal batch.
    std::vector<std::string_view> expected = types_of_batch(2);
    expected.back() = "fatal_error";
    ASSERT_EQ(types_of(events), expected);
    const std::string message = std::get<FatalErrorEvent>(events.back()).error;
    const std::string too_long = std::make_error_code(std::errc::filename_too_long).message();
    // The report's name has a part that changes from run to run, so the message is checked from
    // both ends: the full folder path with the fixed start of the name, and the extension with the
    // system's error text.
    EXPECT_TRUE(message.starts_with((folder / "Quorvel_Report_").string())) << message;
    EXPECT_TRUE(message.ends_with(".txt: " + too_long)) << message;
    EXPECT_EQ(folder_entries(folder),
              (std::vector<std::string>{"a_prepared.jpg", "b_prepared.jpg"}));
}
#endif

// With no images the event list is just the closing done, and callers can rely on report_path even
// then.
TEST(Worker, AnEmptyJobStillWritesItsReport) {
    TempDir out;
    const std::vector<ConversionEvent> events = run_on_thread(plain_job(out.path(), {}));
    ASSERT_EQ(types_of(events), types_of_batch(0));
    const auto& done = std::get<DoneEvent>(events.back());
    EXPECT_TRUE(has_line(read_bytes(done.report_path), "No files were processed."));
}

// The flag is set before the worker is called, so this covers the stop that comes earliest: no
// progress events at all, but still a closing event, marked as interrupted, and a report.
TEST(Worker, AStopRequestStartsNoFurtherImageAndStillReports) {
    TempDir in, out;
    write_jpeg(in / "a.jpg", 64, 64);
    const std::atomic<bool> stop{true};
    ConversionQueue queue;
    run_conversion_worker(plain_job(out.path(), {in / "a.jpg"}), queue, {.stop_requested = &stop});
    std::vector<ConversionEvent> events;
    while (auto event = queue.try_pop()) {
        events.push_back(std::move(*event));
    }
    ASSERT_EQ(types_of(events), types_of_batch(0));
    const auto& done = std::get<DoneEvent>(events.back());
    EXPECT_TRUE(done.interrupted);
    EXPECT_EQ(done.converted_count, 0u);
    EXPECT_EQ(folder_entries(out.path()),
              std::vector<std::string>{done.report_path.filename().string()});
    const std::string report = read_bytes(done.report_path);
    // "1 image" is singular here, while the stopped batch of six expects "images", so the two
    // tests together cover both forms of the sentence.
    EXPECT_TRUE(has_line(report, "Stopped after 0 of 1 image."));
    EXPECT_TRUE(has_line(report, "Images not started: 1"));
    // The image that was not started is still listed with its path, so that the user can find out
    // what is left to convert.
    EXPECT_TRUE(has_line(report, "   Input: " + (in / "a.jpg").string()));
}

// How many images are finished before the stop takes effect is left open. The test reads the
// number from the done event and derives every expected report line from it.
TEST(Worker, AStoppedBatchsReportListsEveryImageItDidNotStart) {
    TempDir in, out;
    std::vector<fs::path> inputs;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"}) {
        inputs.push_back(in / name);
        write_jpeg(inputs.back(), 64, 64);
    }
    const DoneEvent done = stopped_at_first_image(plain_job(out.path(), inputs));
    ASSERT_TRUE(done.interrupted);
    const std::size_t processed = done.converted_count + done.failed_files.size();
    // At least 1, because the stop is requested only once an image has started, and fewer than 6,
    // because otherwise nothing would be left to check as not started.
    ASSERT_GE(processed, 1u);
    ASSERT_LT(processed, inputs.size());
    const std::string report = read_bytes(done.report_path);
    EXPECT_TRUE(has_line(report, "Stopped after " + std::to_string(processed) + " of 6 images."));
    EXPECT_TRUE(has_line(report, "Images selected: 6"));
    EXPECT_TRUE(has_line(report, "Images converted: " + std::to_string(done.converted_count)));
    EXPECT_TRUE(has_line(report, "Images not started: " + std::to_string(6 - processed)));
    // Treats the processed images as the front part of the list. If 2 of the 6 were processed,
    // blocks 1 and 2 must say OK and blocks 3 to 6 NOT STARTED, with the numbering running on
    // across the boundary.
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::string block = std::to_string(i + 1) + ". " +
                                  base::path_to_utf8(inputs[i].filename()) +
                                  "\n   Status: " + (i < processed ? "OK" : "NOT STARTED") +
                                  "\n   Input: " + base::path_to_utf8(inputs[i]);
        EXPECT_TRUE(has_line(report, block)) << block;
    }
}

// Each value edited while the batch runs shows up in a different result: the file list in the
// counts, the prefix in the names, the width in the picture, and the format and watermark in the
// report.
TEST(Worker, TheJobIsACopyThatLaterChangesDoNotReach) {
    TempDir in, out;
    write_jpeg(in / "a.jpg", 900, 300);
    write_jpeg(in / "b.jpg", 900, 300);
    // The window's state, frozen into a job when the batch starts.
    ConversionJob window = plain_job(out.path(), {in / "a.jpg", in / "b.jpg"});
    window.filename_prefix = "shop";
    window.output.max_width = 450;
    window.output.watermark.text = "Sample";

    ConversionQueue queue;
    // The job is passed without std::ref, so std::thread copies it on this thread before its
    // constructor returns. The edits below therefore touch a different object and do not race with
    // the worker.
    std::thread worker(run_conversion_worker, window, std::ref(queue), WorkerOptions{});
    // Edits made while the batch runs.
    window.selected_files.assign({in / "missing.jpg"});
    window.filename_prefix = "other";
    window.output.output_format = settings::OutputFormat::Png;
    window.output.max_width = 300;
    window.output.watermark.text.clear();
    window.output_folder = in.path();
    worker.join();

    std::vector<ConversionEvent> events;
    while (auto event = queue.try_pop()) {
        events.push_back(std::move(*event));
    }
    ASSERT_EQ(types_of(events), types_of_batch(2));
    const auto& done = std::get<DoneEvent>(events.back());
    EXPECT_EQ(done.converted_count, 2u);
    EXPECT_EQ(done.output.watermark.text, "Sample");
    EXPECT_EQ(done.output_folder, out.path());
    // One check for two values: the name carries the prefix "shop" and not "other", and the width
    // of 450 comes from the frozen maximum and not from the later 300. The input was 900 wide.
    EXPECT_EQ(vips::VImage::new_from_file(base::path_to_utf8(out / "shop_002_prepared.jpg").c_str())
                  .width(),
              450);
    const std::string report = read_bytes(done.report_path);
    EXPECT_TRUE(has_line(report, "File name prefix: shop"));
    EXPECT_TRUE(has_line(report, "Output format: JPG"));
    EXPECT_TRUE(has_line(report, "Maximum width: 450 px"));
    EXPECT_TRUE(has_line(report, "Watermark text: Sample"));
}

// A picture that takes a while to decode and encode, so that the small ones after it finish
// first when several images convert at once.
void write_noisy_png(const fs::path& path, int width, int height) {
    // Three separate noise bands leave the encoder little to compress. gaussnoise yields
    // floating-point values, so they are cast to 8 bits, and the joined bands must be marked as
    // sRGB to be treated as colour. libvips evaluates lazily, so the pixels are computed during
    // pngsave.
    vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 60.0))
        .bandjoin(
            {vips::VImage::gaussnoise(width, height), vips::VImage::gaussnoise(width, height)})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(base::path_to_utf8(path).c_str(), vips::VImage::option()->set("compression", 1));
}

// A detailed photo as a phone stores it: quality 92, with an EXIF orientation.
void write_phone_jpeg(const fs::path& path, int width, int height, int orientation) {
    // Width and height are those of the stored pixels. With an orientation that turns the photo by
    // 90 degrees, a viewer sees the two exchanged.
    vips::VImage photo =
        vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 40.0))
            .bandjoin(
                {vips::VImage::gaussnoise(width, height), vips::VImage::gaussnoise(width, height)})
            .cast(VIPS_FORMAT_UCHAR)
            .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // The orientation is metadata only: the pixels stay as they are, and whoever loads the file
    // must apply it. 1 means upright and 6 means a quarter turn clockwise for display.
    photo.set(VIPS_META_ORIENTATION, orientation);
    photo.jpegsave(base::path_to_utf8(path).c_str(), vips::VImage::option()->set("Q", 92));
}

// Inputs that make a parallel batch work for its order: a slow picture first, equal stems
// from three folders, a missing and a damaged file among them; later in the list the largest
// picture (scaled on load), a photo turned by its EXIF orientation and one with an alpha band
// that is opaque everywhere.
std::vector<fs::path> hard_batch(const TempDir& in) {
    // The three folders allow three files with the stem "shoe", which all ask for the same output
    // name. Files of one stem in one folder would need different extensions.
    fs::create_directories(in / "a");
    fs::create_directories(in / "b");
    fs::create_directories(in / "c");
    write_noisy_png(in / "big.png", 3000, 2400);
    write_jpeg(in / "a" / "shoe.jpg", 300, 200);
    write_png(in / "b" / "shoe.png", 200, 300);
    write_noisy_png(in / "c" / "shoe.png", 1800, 1200);
    write_jpeg(in / "tiny.jpg", 40, 30);
    write_noisy_png(in / "damaged.png", 400, 300);
    // Cutting a finished file in half keeps its valid start, so the loader recognises it and the
    // failure comes while pixels are decoded, later than for a file that cannot be opened at all.
    const std::string whole = read_bytes(in / "damaged.png");
    quorvel::testing::write_bytes(in / "damaged.png", whole.substr(0, whole.size() / 2));
    write_png(in / "last.png", 2400, 100);
    write_phone_jpeg(in / "phone.jpg", 4000, 3000, 1);
    write_phone_jpeg(in / "turned.jpg", 2400, 1800, 6);
    // One noise picture and its two mirror images serve as the colour bands, which makes them
    // differ without generating more noise. The fourth band is 255 throughout, an alpha channel
    // that hides nothing.
    const vips::VImage noise = vips::VImage::gaussnoise(900, 700).cast(VIPS_FORMAT_UCHAR);
    save(noise
             .bandjoin({noise.flip(VIPS_DIRECTION_HORIZONTAL), noise.flip(VIPS_DIRECTION_VERTICAL),
                        flat_image(900, 700, {255})})
             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
         in / "opaque.png");
    // Eleven inputs, of which two fail: missing.jpg, which is not created, at position 3 and
    // damaged.png at position 7. The tests below rely on these positions for numbered names and on
    // 9 images converting.
    return {in / "big.png",        in / "a" / "shoe.jpg", in / "missing.jpg", in / "b" / "shoe.png",
            in / "c" / "shoe.png", in / "tiny.jpg",       in / "damaged.png", in / "last.png",
            in / "phone.jpg",      in / "turned.jpg",     in / "opaque.png"};
}

// What a caller can see of a batch, with the durations, the creation time and the folder
// left out.
struct Observed {
    // One line of text per event, in the order received, so that a mismatch between two runs
    // prints as readable text.
    std::vector<std::string> events;
    std::map<std::string, std::string> outputs;  // file name -> content
    // Complete except for the lines that hold a time or a duration.
    std::string report;
};

// Reads the report and the outputs from disk, so it must be called before the batch's folder is
// gone. What differs between two equal runs is removed or replaced here, and everything else is
// kept so that a difference in it is noticed.
Observed observe(const std::vector<ConversionEvent>& events, const fs::path& out) {
    Observed seen;
    const std::string folder = out.string();
    const auto without_folder = [&folder](std::string text) {
        // Replaces every occurrence, as a single report line may name the folder more than once.
        // Two runs write to different temporary folders, and their paths would otherwise make
        // equal reports look different.
        for (std::size_t at; (at = text.find(folder)) != std::string::npos;) {
            text.replace(at, folder.size(), "OUT");
        }
        return text;
    };
    for (const ConversionEvent& event : events) {
        std::ostringstream line;
        line << event_type(event);
        if (const auto* start = std::get_if<ProgressStartEvent>(&event)) {
            line << " " << start->index << "/" << start->total << " " << start->name << " "
                 << start->path.string() << " " << settings::name_of(start->format);
        } else if (const auto* progress = std::get_if<ProgressDoneEvent>(&event)) {
            // The remaining time is an estimate that varies from run to run, so 0.0 stands in for
            // it until the last image. There the true value is kept, as it has to be 0 in either
            // run.
            line << " " << progress->index << "/" << progress->total << " "
                 << progress->converted_count << " " << progress->failed_count << " "
                 << (progress->index == progress->total ? progress->remaining_seconds : 0.0);
        } else if (const auto* done = std::get_if<DoneEvent>(&event)) {
            line << " " << done->converted_count << " " << done->before_text << " "
                 << done->after_text << " " << done->size_change_text << " "
                 << without_folder(done->report_path.parent_path().string());
            for (const std::string& failure : done->failed_files) {
                line << " | " << failure;
            }
            // A report that cannot be read or is empty yields no lines, which shows up as an
            // unequal report when the runs are compared.
            std::istringstream report(read_bytes(done->report_path));
            for (std::string report_line; std::getline(report, report_line);) {
                // These three lines depend on the clock. Another time-dependent line added to the
                // report has to be excluded here too, or the comparisons will fail at random.
                if (!report_line.starts_with("Created: ") &&
                    !report_line.starts_with("Conversion time: ") &&
                    !report_line.starts_with("Average per image: ")) {
                    seen.report += without_folder(report_line) + "\n";
                }
            }
        } else if (const auto* fatal = std::get_if<FatalErrorEvent>(&event)) {
            line << " " << fatal->error;
        }
        seen.events.push_back(line.str());
    }
    // Directory order is unspecified, but the map sorts by name. The report is skipped because its
    // content has already been collected above without its varying lines.
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("Quorvel_Report_")) {
            seen.outputs[name] = read_bytes(entry.path());
        }
    }
    return seen;
}

// The main promise of parallel conversion: the number of jobs may change how long a batch takes
// but not its events, names, bytes or report. It is checked without and with a prefix, since the
// two resolve name clashes differently.
TEST(ParallelWorker, SeveralImagesAtOnceLookLikeOneAfterTheOther) {
    TempDir in;
    const std::vector<fs::path> inputs = hard_batch(in);
    for (const std::string prefix : {"", "shop"}) {
        SCOPED_TRACE("prefix \"" + prefix + "\"");
        std::map<std::size_t, Observed> by_jobs;
        for (const std::size_t jobs : {1u, 8u}) {
            TempDir out;
            // A name taken before the batch starts is never replaced.
            quorvel::testing::write_bytes(out / "shoe_prepared.jpg", "somebody else's");
            // With the prefix, this is the name that the second image would take. Without it,
            // shoe_prepared.jpg is the one in the way, so each of the two passes meets one real
            // clash and one unrelated file.
            quorvel::testing::write_bytes(out / "shop_002_prepared.jpg", "somebody else's");
            ConversionJob job = plain_job(out.path(), inputs);
            job.filename_prefix = prefix;
            WorkerOptions options;
            options.jobs = jobs;
            by_jobs[jobs] = observe(run_on_thread(job, options), out.path());
        }
        const Observed& one = by_jobs[1];
        const Observed& eight = by_jobs[8];
        EXPECT_EQ(one.events, eight.events);
        EXPECT_EQ(one.report, eight.report);
        std::vector<std::string> names;
        // The map iterates in sorted order, which is why the expected lists below are sorted too.
        // There shoe_prepared.jpg precedes shoe_prepared_2.jpg, because a dot sorts before an
        // underscore.
        for (const auto& [name, content] : one.outputs) {
            names.push_back(name);
            ASSERT_EQ(eight.outputs.count(name), 1u) << name;
            EXPECT_EQ(content, eight.outputs.at(name)) << name;
        }
        // Every name from the first run was found in the second, so equal counts mean that the
        // second run wrote nothing extra.
        EXPECT_EQ(one.outputs.size(), eight.outputs.size());
        EXPECT_EQ(one.outputs.at("shoe_prepared.jpg"), "somebody else's");
        EXPECT_EQ(one.outputs.at("shop_002_prepared.jpg"), "somebody else's");
        if (prefix.empty()) {
            EXPECT_EQ(names,
                      (std::vector<std::string>{
                          "big_prepared.jpg", "last_prepared.jpg", "opaque_prepared.jpg",
                          "phone_prepared.jpg", "shoe_prepared.jpg", "shoe_prepared_2.jpg",
                          "shoe_prepared_3.jpg", "shoe_prepared_4.jpg", "shop_002_prepared.jpg",
                          "tiny_prepared.jpg", "turned_prepared.jpg"}));
            // Equal stems take their numbers in list order, not in the order they finished.
            EXPECT_EQ(
                vips::VImage::new_from_buffer(one.outputs.at("shoe_prepared_2.jpg"), "").width(),
                300);
            // The width tells which input got the number: _4 is the shoe from folder c, 1800 wide
            // and reduced to 1600, while _2 is the 300 pixel one from folder a. With
            // shoe_prepared.jpg taken, the three shoes get 2, 3 and 4.
            EXPECT_EQ(
                vips::VImage::new_from_buffer(one.outputs.at("shoe_prepared_4.jpg"), "").width(),
                1600);
        } else {
            // Numbers 003 and 007 are absent because those two inputs failed, and their numbers
            // are not given to others. The second image finds its name taken and gets the suffix
            // _2 after its own number.
            EXPECT_EQ(
                names,
                (std::vector<std::string>{
                    "shoe_prepared.jpg", "shop_001_prepared.jpg", "shop_002_prepared.jpg",
                    "shop_002_prepared_2.jpg", "shop_004_prepared.jpg", "shop_005_prepared.jpg",
                    "shop_006_prepared.jpg", "shop_008_prepared.jpg", "shop_009_prepared.jpg",
                    "shop_010_prepared.jpg", "shop_011_prepared.jpg"}));
        }
        // 2 * 11 + 1 = 23 events. The closing line begins with the converted count, as observe
        // writes it, so "done 9 " means 11 inputs less the 2 failures.
        ASSERT_EQ(one.events.size(), 2 * inputs.size() + 1);
        EXPECT_TRUE(one.events.back().starts_with("done 9 ")) << one.events.back();
        // The phone photo was scaled on load and the turned one stands upright.
        const std::string phone = prefix.empty() ? "phone_prepared.jpg" : "shop_009_prepared.jpg";
        const std::string turned = prefix.empty() ? "turned_prepared.jpg" : "shop_010_prepared.jpg";
        const vips::VImage phone_out = vips::VImage::new_from_buffer(one.outputs.at(phone), "");
        EXPECT_EQ(phone_out.width(), 1600);
        EXPECT_EQ(phone_out.height(), 1200);
        // Stored as 2400 x 1800 and turned upright, the photo is 1800 x 2400. Reduced to a width
        // of 1600 its height is 2400 * 1600 / 1800 = 2133.3, hence 2133. Without the turn it would
        // be 1600 x 1200.
        const vips::VImage turned_out = vips::VImage::new_from_buffer(one.outputs.at(turned), "");
        EXPECT_EQ(turned_out.width(), 1600);
        EXPECT_EQ(turned_out.height(), 2133);
    }
}

TEST(ParallelWorker, DamagedPhonePhotosFailAloneAmongGoodOnes) {
    // The sample photos are not present in every checkout. The test looks for one of them and
    // skips itself if it is absent, as there is nothing to convert then.
    const fs::path heif = quorvel::testing::corpus_dir() / "heif";
    if (!fs::exists(heif / "heif_other__pug.heic")) {
        GTEST_SKIP() << "no " << heif;
    }
    TempDir in;
    write_jpeg(in / "shoe.jpg", 300, 200);
    // Good and damaged photos alternate, so with 8 jobs a damaged file is decoded beside good
    // ones. Of the eight, positions 2, 4, 6 and 7 fail.
    const std::vector<fs::path> inputs = {
        heif / "heif_other__pug.heic",
        heif / "heif_corrupted__corrupted.heic",
        in / "shoe.jpg",
        heif / "heif_truncated__truncated.heic",
        heif / "heif_special__xiaomi.heic",
        heif / "heif_corrupted__empty.heic",
        heif / "heif_corrupted__corrupted.hif",
        heif / "libheif_example.avif",
    };
    std::map<std::size_t, Observed> by_jobs;
    for (const std::size_t jobs : {1u, 8u}) {
        TempDir out;
        WorkerOptions options;
        options.jobs = jobs;
        const std::vector<ConversionEvent> events =
            run_on_thread(plain_job(out.path(), inputs), options);
        const auto& done = std::get<DoneEvent>(events.back());
        EXPECT_EQ(done.converted_count, 4);
        // The failures come in list order, not in the order in which they happened. The wording
        // follows the file's extension: HEIC for .heic and HEIF for .hif.
        EXPECT_EQ(done.failed_files,
                  (std::vector<std::string>{
                      "heif_corrupted__corrupted.heic: The HEIC file is damaged or truncated.",
                      "heif_truncated__truncated.heic: The HEIC file is damaged or truncated.",
                      "heif_corrupted__empty.heic: The file is empty.",
                      "heif_corrupted__corrupted.hif: The HEIF file is damaged or truncated."}));
        // Done inside the loop because the output folder belongs to this pass and its files are
        // needed here.
        by_jobs[jobs] = observe(events, out.path());
    }
    EXPECT_EQ(by_jobs[1].events, by_jobs[8].events);
    EXPECT_EQ(by_jobs[1].report, by_jobs[8].report);
    EXPECT_EQ(by_jobs[1].outputs.size(), 4u);
}

// Looks for error text that leaks between conversions: libvips gathers its messages in a buffer
// shared by the process, so failures that happen together could end up in each other's message.
TEST(ParallelWorker, TheSameFailuresGiveTheSameWordsWithOneJobOrMany) {
    TempDir in;
    write_jpeg(in / "whole.jpg", 640, 480);
    const std::string jpeg = read_bytes(in / "whole.jpg");
    // A JPEG stores its height in 16 bits, at most 65535, and 66000 exceeds that. The width of 8
    // is below the maximum, so no downscaling brings the height within the limit. This picture
    // decodes properly and fails only when it is encoded.
    save(flat_image(8, 66000, {90}), in / "tall.png");  // too tall for a JPEG
    // The strings with null bytes in them are built with an explicit length. From a plain literal,
    // std::string would stop at the first null, and the six bytes of bogus.jpg would shrink to
    // four.
    const std::pair<const char*, std::string> damaged[] = {
        {"half.jpg", jpeg.substr(0, jpeg.size() / 2) + "\xFF\xD9"},
        {"bogus.jpg", std::string("\xFF\xD8\xFF\xDB\x00\x01", 6)},
        {"bad.png", std::string("\x89PNG\r\n\x1a\n", 8) + "junk"},
        {"bad.webp", std::string("RIFF\x20\0\0\0WEBPVP8 \x14\0\0\0", 20) + "junk"},
    };
    for (const auto& [name, bytes] : damaged) {
        quorvel::testing::write_bytes(in / name, bytes);
    }
    std::vector<fs::path> inputs;
    // The list is repeated so that inputs which fail in the same way and in different ways
    // overlap. Five of the six names fail, so the 18 inputs give 15 failures.
    for (int copy = 0; copy < 3; ++copy) {
        for (const char* name :
             {"half.jpg", "tall.png", "whole.jpg", "bogus.jpg", "bad.png", "bad.webp"}) {
            inputs.push_back(in / name);
        }
    }
    // Returns the failures in list order with their messages, so one comparison covers both. The
    // outputs do not matter here and go with the folder.
    const auto failures_with = [&](std::size_t jobs) {
        TempDir out;
        WorkerOptions options;
        options.jobs = jobs;
        const std::vector<ConversionEvent> events =
            run_on_thread(plain_job(out.path(), inputs), options);
        return std::get<DoneEvent>(events.back()).failed_files;
    };
    const std::vector<std::string> one_at_a_time = failures_with(1);
    ASSERT_EQ(one_at_a_time.size(), 15u);
    // Which conversions overlap depends on thread timing, so one matching run would prove little;
    // three give a mix-up more chances to appear.
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(failures_with(8), one_at_a_time) << "run " << run;
    }
}

// Three photos reach three different verdicts on how much of the square the product fills. The
// fourth input is missing and must not get a check.
TEST(ParallelWorker, AGoalThatFramesChecksEachOutputTheSameWithOneJobOrMany) {
    TempDir in;
    save(quorvel::testing::product_photo(
             {600, 450, {90, 75, 510, 375}, quorvel::testing::ProductLook::Colourful, 20}),
         in / "shoe.jpg");
    // The product spans 280 to 320 and 200 to 240, so it is 40 pixels on each side. In a 400 pixel
    // square that is the 10% the report names, as the photo is not enlarged to reach 88%.
    save(quorvel::testing::product_photo(
             {600, 450, {280, 200, 320, 240}, quorvel::testing::ProductLook::Dark, 0}),
         in / "ring.jpg");
    // A flat grey picture, which has no light background that could be trimmed away. It fills the
    // whole frame and therefore gets neither a fill verdict nor a pure white border.
    write_jpeg(in / "street.jpg", 500, 300);
    const std::vector<fs::path> inputs = {in / "shoe.jpg", in / "missing.jpg", in / "ring.jpg",
                                          in / "street.jpg"};
    std::map<std::size_t, Observed> by_jobs;
    std::vector<CheckedImage> checks;
    for (const std::size_t jobs : {1u, 3u}) {
        TempDir out;
        // Built by make_conversion_job and not by plain_job, because the framing and the listing
        // check follow from the goal's name. The width of 400 keeps the pictures small and leads
        // to the remark about 1000 pixels in each expected line.
        const ConversionJob job = make_conversion_job({
            .selected_files = inputs,
            .output_folder = out.path(),
            .goal_name = "Amazon Main Image",
            .output_format = settings::OutputFormat::Jpg,
            .numbers = {400, 90, std::nullopt},
            .filename_prefix = "",
            .watermark = {},
        });
        WorkerOptions options;
        options.jobs = jobs;
        const std::vector<ConversionEvent> events = run_on_thread(job, options);
        by_jobs[jobs] = observe(events, out.path());
        // Overwritten in each pass, so the list checked below comes from the run with 3 jobs. The
        // run with 1 job is covered by comparing the reports.
        checks = std::get<DoneEvent>(events.back()).listing_checks;
    }
    EXPECT_EQ(by_jobs[1].report, by_jobs[3].report);
    EXPECT_EQ(by_jobs[1].outputs, by_jobs[3].outputs);
    // Four inputs less the missing one. The checks close up instead of leaving a gap, so
    // street.jpg, fourth in the list, is checks[2].
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[0].input_name, "shoe.jpg");
    EXPECT_EQ(checks[2].input_name, "street.jpg");
    const std::string& report = by_jobs[1].report;
    for (const char* line :
         {"   Listing check: Fill 88%: PASS. Pure white border: PASS. Size 400 x 400 px: below "
          "Amazon's 1000 px for zoom. File size: PASS. Watermark: PASS.",
          "   Listing check: Fill 10%: the photo has too few pixels to fill 88%. Pure white "
          "border: PASS. Size 400 x 400 px: below Amazon's 1000 px for zoom. File size: PASS. "
          "Watermark: PASS.",
          "   Listing check: Fill 100%: not trimmed, as the photo has no plain light background. "
          "Pure white border: not pure white. Size 400 x 400 px: below Amazon's 1000 px for "
          "zoom. File size: PASS. Watermark: PASS."}) {
        EXPECT_TRUE(has_line(report, line)) << line << "\n" << report;
    }
}

// An image that exceeds the budget by itself must still be converted, or the batch would never
// end. The rule is that it waits until nothing else converts and that nothing joins it.
TEST(ParallelWorker, AnImageLargerThanTheMemoryBudgetRunsAlone) {
    TempDir in, out;
    std::vector<fs::path> inputs;
    for (const char* name : {"s1.jpg", "s2.jpg", "s3.jpg", "s4.jpg"}) {
        write_jpeg(in / name, 200, 150);
        inputs.push_back(in / name);
    }
    write_noisy_png(in / "large.png", 3000, 3000);
    // Inserted behind two small images, so the large one has list position 3, the index looked for
    // below. Small images before and after it show that the batch both empties for it and fills
    // again.
    inputs.insert(inputs.begin() + 2, in / "large.png");
    for (const char* name : {"s5.jpg", "s6.jpg", "s7.jpg"}) {
        write_jpeg(in / name, 200, 150);
        inputs.push_back(in / name);
    }
    const ConversionJob job = plain_job(out.path(), inputs);

    // Estimated with the job's own maximum width, so that the numbers match what the batch will
    // convert. The small inputs have equal dimensions, and s1.jpg can stand for them.
    engine::ConversionArgs probe =
        quorvel::testing::args_for(in / "s1.jpg").max_width(job.output.max_width);
    const std::int64_t small = engine::estimate_working_memory(probe);
    probe.input_path = in / "large.png";
    const std::int64_t large = engine::estimate_working_memory(probe);
    // The budget below is 3.5 times a small image. This makes sure that the large one really
    // exceeds it, should the way of estimating change.
    ASSERT_GT(large, 4 * small);

    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::size_t>> starts;  // index, images converting
    WorkerOptions options;
    options.jobs = 4;
    // Room for three small images and not for a fourth, although four jobs are allowed: 3 fit into
    // 3.5 and 4 do not. So it is memory and not the job count that sets the limit here.
    options.memory_budget = 3 * small + small / 2;
    // Called from the batch's threads, hence the lock. The list is read after run_on_thread has
    // joined them, where no lock is needed.
    options.on_image_started = [&](std::size_t index, std::size_t converting) {
        const std::lock_guard lock(mutex);
        starts.emplace_back(index, converting);
    };
    const std::vector<ConversionEvent> events = run_on_thread(job, options);
    ASSERT_EQ(types_of(events), types_of_batch(inputs.size()));
    EXPECT_EQ(std::get<DoneEvent>(events.back()).converted_count, inputs.size());

    ASSERT_EQ(starts.size(), inputs.size());
    std::size_t most_at_once = 0;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        most_at_once = std::max(most_at_once, starts[i].second);
        if (starts[i].first == 3) {
            // Nothing else was converting when it started, and nothing started beside it.
            EXPECT_EQ(starts[i].second, 1u);
            // The next start must exist for the check after it. Its count of 1 includes the image
            // itself, so the large one had finished by then; a 2 would mean they overlapped.
            ASSERT_LT(i + 1, starts.size());
            EXPECT_EQ(starts[i + 1].second, 1u);
        }
    }
    EXPECT_LE(most_at_once, 3u);  // three small images fit the budget, a fourth does not
}

// Starting a big image early keeps it from running alone at the end while other jobs sit idle.
// Only starts are reordered: the events must still arrive in list order.
TEST(ParallelWorker, TheLargestImageWithinTheLookAheadStartsFirst) {
    TempDir in, out;
    std::vector<fs::path> inputs;
    for (const char* name : {"s1.jpg", "s2.jpg"}) {
        write_jpeg(in / name, 200, 150);
        inputs.push_back(in / name);
    }
    write_noisy_png(in / "large.png", 1600, 1200);
    inputs.push_back(in / "large.png");
    for (const char* name : {"s3.jpg", "s4.jpg", "s5.jpg"}) {
        write_jpeg(in / name, 200, 150);
        inputs.push_back(in / name);
    }
    std::vector<std::size_t> order;
    WorkerOptions options;
    options.jobs = 2;  // looks four images ahead
    options.on_image_started = [&](std::size_t index, std::size_t) { order.push_back(index); };
    const std::vector<ConversionEvent> events =
        run_on_thread(plain_job(out.path(), inputs), options);
    ASSERT_EQ(types_of(events), types_of_batch(inputs.size()));
    ASSERT_EQ(order.size(), inputs.size());
    // The large picture is third in the list and so within the four that two jobs look at. The
    // images it overtakes keep their order behind it, and the indexes count from 1.
    EXPECT_EQ(order.front(), 3u);
    // The rest in list order.
    EXPECT_EQ(std::vector<std::size_t>(order.begin() + 1, order.end()),
              (std::vector<std::size_t>{1, 2, 4, 5, 6}));
}

#if defined(__linux__)
// The default number of images at once is the number of CPUs the process may use.
TEST(ParallelWorker, ByDefaultAsManyImagesAtOnceAsTheProcessHasCpus) {
    // Read first because a container or a parent process may have taken away some CPUs. Asking for
    // CPU 0 without looking could then fail.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    TempDir in, out;
    std::vector<fs::path> inputs;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
        write_jpeg(in / name, 200, 150);
        inputs.push_back(in / name);
    }
    std::size_t most_at_once = 0;
    WorkerOptions options;
    // No number of jobs is set in these options, which is the case under test: the worker has to
    // choose it from the CPUs it may use.
    options.on_image_started = [&](std::size_t, std::size_t converting) {
        most_at_once = std::max(most_at_once, converting);
    };
    ConversionQueue queue;
    // The worker runs on a thread restricted to one CPU, as under `taskset -c N`.
    std::thread worker([&] {
        // Set on the new thread, as the restriction would otherwise stay with the test thread and
        // slow down later tests. Threads started from here inherit it. If this assertion fails it
        // leaves only the lambda, and the count below stays 0 and fails as well.
        ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
        run_conversion_worker(plain_job(out.path(), inputs), queue, options);
    });
    worker.join();
    EXPECT_EQ(most_at_once, 1u);
    EXPECT_EQ(folder_entries(out.path()).size(), inputs.size() + 1);  // and the report
}
#endif

// A batch as the window starts it for the goal and the goals ticked besides it, each with its
// preset's values.
ConversionJob goals_job(const fs::path& out, std::vector<fs::path> inputs, const std::string& goal,
                        std::vector<std::string> further = {}) {
    // The goal must name an existing preset whose format can be parsed, because both results are
    // dereferenced without a check. Further goals are passed on as they are, so unknown names are
    // allowed there.
    const settings::Preset preset = *settings::find_preset(goal);
    return make_conversion_job({
        .selected_files = std::move(inputs),
        .output_folder = out,
        .goal_name = goal,
        .output_format = *settings::parse_output_format(preset.format),
        .numbers = settings::validate_settings(preset.width, preset.quality, preset.target_size,
                                               "750", preset.size_mode),
        .size_mode = preset.size_mode,
        .filename_prefix = "",
        .watermark = {},
        .further_goal_names = std::move(further),
    });
}

// Every file under `folder` but the reports, by its path inside it, with its content.
std::map<std::string, std::string> outputs_under(const fs::path& folder) {
    // Keys contain the goal's folder, such as a folder name followed by the file name, so equal
    // file names from two goals do not collide. They use the system's separator and must be
    // compared with keys built through fs::path.
    std::map<std::string, std::string> outputs;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && !name.starts_with("Quorvel_Report_")) {
            outputs[fs::relative(entry.path(), folder).string()] = read_bytes(entry.path());
        }
    }
    return outputs;
}

// Sharing the decoded picture between goals may save time but must not change a single byte. The
// reference is one separate batch per goal over the same inputs.
TEST(SeveralGoals, EachGoalGetsTheBytesOfItsOwnBatchFromOneDecodePerPhoto) {
    TempDir in;
    save(quorvel::testing::gradient_image(700, 500), in / "front.jpg", ".jpg[Q=92]");
    save(quorvel::testing::gradient_image(300, 700, 4), in / "tall.png");
    save(quorvel::testing::gradient_image(500, 500), in / "shop.webp");
    const std::vector<fs::path> inputs = {in / "front.jpg", in / "tall.png", in / "shop.webp"};

    struct Case {
        std::string goal;
        std::vector<std::string> further;
    };
    // The cases have two and three goals in different formats, and one goal's name contains a
    // slash, which cannot stand in a folder name as it is.
    const Case cases[] = {
        {"Amazon Main Image", {"Marketplace Standard"}},
        {"Marketplace Standard", {"WebP Optimized", "Text / Screenshot"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.goal + " and " + std::to_string(c.further.size()) + " more");
        TempDir out;
        std::mutex mutex;
        std::map<std::size_t, int> decodes;
        // Counts decodes per image index. The hook may be called from several threads, so the map
        // is guarded.
        const WorkerOptions counting{.on_image_decoded = [&](std::size_t index) {
            const std::lock_guard lock(mutex);
            ++decodes[index];
        }};
        const std::vector<ConversionEvent> events =
            run_on_thread(goals_job(out.path(), inputs, c.goal, c.further), counting);
        ASSERT_EQ(types_of(events), types_of_batch(inputs.size()));
        // One decode per photo although two or three outputs are made of it. A second decode for a
        // further goal would show as a 2 here.
        EXPECT_EQ(decodes, (std::map<std::size_t, int>{{1, 1}, {2, 1}, {3, 1}}));
        const auto& done = std::get<DoneEvent>(events.back());
        EXPECT_EQ(done.converted_count, inputs.size());
        ASSERT_EQ(done.goals.size(), 1 + c.further.size());

        std::vector<std::string> goals = {c.goal};
        goals.insert(goals.end(), c.further.begin(), c.further.end());
        std::map<std::string, std::string> separately;
        for (const std::string& goal : goals) {
            TempDir alone;
            run_on_thread(goals_job(alone.path(), inputs, goal));
            // A batch with a single goal writes straight into its output folder, while one with
            // several gives each goal a folder of its own. The folder name is put in front here so
            // that both sides have the same keys.
            const std::string folder = engine::goal_folder_name(goal);
            for (auto& [name, bytes] : outputs_under(alone.path())) {
                separately[(fs::path(folder) / name).string()] = std::move(bytes);
            }
        }
        const std::map<std::string, std::string> together = outputs_under(out.path());
        // 3 photos for 2 goals make 6 files in the first case, and for 3 goals 9 in the second.
        // Checking the number first rules out a match between two empty maps.
        ASSERT_EQ(together.size(), inputs.size() * goals.size());
        // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print the bytes of whole
        // image files on a mismatch.
        EXPECT_TRUE(together == separately);
        EXPECT_EQ(folder_entries(out.path()).size(), goals.size() + 1);  // and the one report
    }
}

// Two kinds of failure side by side: a.jpg fails for one goal and succeeds for the other, and
// b.jpg cannot be read and so fails for both.
TEST(SeveralGoals, AGoalThatFailsFailsAloneAndTheReportHasAPartForEachGoal) {
    TempDir in, out;
    write_jpeg(in / "a.jpg", 800, 600);
    std::ofstream(in / "b.jpg") << "not a picture";
    // The WebP goal's folder cannot be made: a file has its name.
    std::ofstream(out / "WebP Optimized") << "x";
    const std::vector<ConversionEvent> events = run_on_thread(
        goals_job(out.path(), {in / "a.jpg", in / "b.jpg"}, "Marketplace Standard",
                  {"WebP Optimized", "Custom", "Marketplace Standard", "Unknown goal"}));
    const auto& done = std::get<DoneEvent>(events.back());
    // Two goals remain of the five named: "Custom", the repeated main goal and the unknown name
    // are left out without an error.
    ASSERT_EQ(done.goals.size(), 2u);
    // An image counts as converted only when every goal got its output. a.jpg has its JPG but no
    // WebP, so the batch's count is 0 while the first goal's own count is 1.
    EXPECT_EQ(done.converted_count, 0u);
    ASSERT_EQ(done.failed_files.size(), 2u);
    const fs::path jpg = out / "Marketplace Standard" / "a_prepared.jpg";
    ASSERT_TRUE(fs::is_regular_file(jpg));
    // A failure of one goal carries that goal's name, while a file that cannot be read has one
    // message without a goal, as for b.jpg below. The rest of this text comes from the system and
    // is not checked.
    EXPECT_THAT(done.failed_files[0], ::testing::StartsWith("a.jpg: WebP Optimized: "));
    EXPECT_EQ(done.failed_files[1], "b.jpg: " + failure_message_of(in / "b.jpg"));
    EXPECT_EQ(done.goals[0].converted_count, 1u);
    EXPECT_EQ(done.goals[0].failed_count, 1u);
    EXPECT_EQ(done.goals[1].converted_count, 0u);
    EXPECT_EQ(done.goals[1].failed_count, 2u);

    const std::string report = read_bytes(done.report_path);
    EXPECT_EQ(done.report_path.parent_path(), out.path());
    // Long entries pin the layout of a report with goals: the summary counts images across goals,
    // and each part then has its own settings, counts and totals. The first goal's total before is
    // just a.jpg, the one image it converted.
    for (const std::string& lines : {
             std::string("Summary\n-------\nImages selected: 2\nGoals: 2\nImages converted for "
                         "every goal: 0\nImages failed for any goal: 2"),
             "Goal 1: Marketplace Standard\n----------------------------\nGoal description: " +
                 std::string(settings::preset_description_for("Marketplace Standard")) +
                 "\nOutput format: JPG\nMaximum width: 1600 px\nQuality: 90\nTarget file size: "
                 "Off\nOutput folder: " +
                 (out / "Marketplace Standard").string() +
                 "\nImages converted: 1\nImages failed: 1\nTotal before: " +
                 format_file_size(size_of(in / "a.jpg")) +
                 "\nTotal after: " + format_file_size(size_of(jpg)),
             "1. a.jpg\n   Status: OK\n   Input: " + (in / "a.jpg").string() +
                 "\n   Output: " + jpg.string(),
             "Goal 2: WebP Optimized\n----------------------\nGoal description: " +
                 std::string(settings::preset_description_for("WebP Optimized")) +
                 "\nOutput format: WEBP\nMaximum width: 1600 px\nQuality: 82",
         }) {
        SCOPED_TRACE(lines);
        EXPECT_TRUE(has_line(report, lines));
    }
}

// Stopped once, counted once; each goal's files list the images not started, so that each
// goal's part accounts for every image selected.
TEST(SeveralGoals, AStoppedBatchSaysSoOnceAndEachGoalListsTheImagesNotStarted) {
    TempDir in, out;
    std::vector<fs::path> inputs;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
        inputs.push_back(in / name);
        write_jpeg(inputs.back(), 64, 64);
    }
    const DoneEvent done = stopped_at_first_image(
        goals_job(out.path(), inputs, "Marketplace Standard", {"WebP Optimized"}));
    ASSERT_TRUE(done.interrupted);
    const std::size_t processed = done.converted_count + done.failed_files.size();
    ASSERT_GE(processed, 1u);
    ASSERT_LT(processed, inputs.size());
    const std::string report = read_bytes(done.report_path);
    // Counts occurrences instead of only finding one, because a line repeated for each goal would
    // be the mistake here. The search moves on by one character, so matches that share a line end
    // are both counted.
    const auto count = [&report](const std::string& text) {
        const std::string wanted = with_line_ends(text);
        std::size_t found = 0;
        for (std::size_t at = report.find(wanted); at != std::string::npos;
             at = report.find(wanted, at + 1)) {
            ++found;
        }
        return found;
    };
    const std::string not_started = std::to_string(inputs.size() - processed);
    EXPECT_EQ(count("Stopped after " + std::to_string(processed) + " of 4 images.\n"), 1u);
    EXPECT_EQ(count("\nImages not started: " + not_started + "\n"), 1u);
    EXPECT_EQ(count("Stopped"), 1u);
    EXPECT_TRUE(has_line(report, "Images selected: 4\nGoals: 2"));
    // Every goal lists the images not started. If 1 of the 4 was processed, 3 are left and the
    // line must appear 2 * 3 = 6 times.
    EXPECT_EQ(count("   Status: NOT STARTED\n"), 2 * (inputs.size() - processed));
    for (const char* goal : {"Goal 1: Marketplace Standard", "Goal 2: WebP Optimized"}) {
        SCOPED_TRACE(goal);
        const std::size_t part = report.find(goal);
        ASSERT_NE(part, std::string::npos);
        // Cuts out one goal's part. For the first goal it ends at the heading of the second. For
        // the second the search finds nothing and returns npos, and substr limits the huge length
        // to the end of the report.
        const std::string files =
            report.substr(part, report.find(with_line_ends("\nGoal 2: "), part + 1) - part);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            const std::string block = with_line_ends(
                std::to_string(i + 1) + ". " + base::path_to_utf8(inputs[i].filename()) +
                "\n   Status: " + (i < processed ? "OK" : "NOT STARTED") +
                "\n   Input: " + base::path_to_utf8(inputs[i]) + "\n");
            EXPECT_NE(files.find(block), std::string::npos) << block;
        }
    }
}

// The variants are counted per folder and follow the list, although the two folders' photos
// alternate in it. B00AAA holds inputs 1, 3 and 5, which become MAIN, PT01 and PT02.
TEST(NamePattern, AmazonNamesForTheProductsOfTwoFoldersInListOrder) {
    TempDir in, out;
    fs::create_directories(in / "B00AAA");
    fs::create_directories(in / "B00BBB");
    // Each photo's width tells which output it became.
    const std::vector<std::pair<std::string, int>> photos = {{"B00AAA/front.jpg", 401},
                                                             {"B00BBB/one.png", 402},
                                                             {"B00AAA/side.jpg", 403},
                                                             {"B00BBB/two.png", 404},
                                                             {"B00AAA/back.jpg", 405}};
    // The widths of 401 to 405 lie below the goal's maximum of 1600 and are not changed by the
    // conversion, so they still identify the input in the output.
    std::vector<fs::path> inputs;
    for (const auto& [name, width] : photos) {
        write_jpeg(in / name, width, 300);
        inputs.push_back(in / name);
    }
    ConversionJob job = goals_job(out.path(), inputs, "Marketplace Standard", {"WebP Optimized"});
    job.name_pattern = "{folder}.{variant}";
    const std::vector<ConversionEvent> events = run_on_thread(job);
    const auto& done = std::get<DoneEvent>(events.back());
    ASSERT_EQ(done.converted_count, 5u);

    // In sorted order of the names, as the list is also compared with the folder's entries.
    const std::pair<std::string, int> expected[] = {{"B00AAA.MAIN", 401},
                                                    {"B00AAA.PT01", 403},
                                                    {"B00AAA.PT02", 405},
                                                    {"B00BBB.MAIN", 402},
                                                    {"B00BBB.PT01", 404}};
    // Both goals must use the same names apart from the extension: the variants are counted once
    // per photo and not once per output.
    for (const auto& [folder, extension] :
         {std::pair{"Marketplace Standard", ".jpg"}, std::pair{"WebP Optimized", ".webp"}}) {
        std::vector<std::string> names;
        for (const auto& [stem, width] : expected) {
            names.push_back(stem + extension);
            SCOPED_TRACE(names.back());
            EXPECT_EQ(quorvel::testing::read_back(out / folder / names.back()).width(), width);
        }
        EXPECT_EQ(folder_entries(out / folder), names);
    }
    const std::string report = read_bytes(done.report_path);
    EXPECT_TRUE(has_line(report, "Name pattern: {folder}.{variant}"));
    EXPECT_TRUE(has_line(report, "Output naming: names from the pattern, without _prepared"));
}

// When names come from a pattern, a suffix such as _2 would break them. One taken name therefore
// moves the whole batch into a new folder, where every name is free.
TEST(NamePattern, ABatchWhoseNamesAreTakenGoesIntoANewDatedFolder) {
    TempDir in, out;
    fs::create_directories(in / "B00AAA");
    write_jpeg(in / "B00AAA" / "front.jpg", 400, 300);
    write_jpeg(in / "B00AAA" / "side.jpg", 400, 300);
    ConversionJob job =
        goals_job(out.path(), {in / "B00AAA" / "front.jpg", in / "B00AAA" / "side.jpg"},
                  "Marketplace Standard");
    job.name_pattern = "{folder}.{variant}";
    // Only the second image's name is taken. MAIN would be free, yet it must not be written here
    // either, or the set of photos would be split between two folders.
    std::ofstream(out / "B00AAA.PT01.jpg") << "an earlier upload";

    std::vector<std::string> dated;
    // The second run meets the same clash. It must make another folder and not add to the one from
    // the first run.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const std::vector<ConversionEvent> events = run_on_thread(job);
        const auto& done = std::get<DoneEvent>(events.back());
        ASSERT_EQ(done.converted_count, 2u);
        // The report stays where reports are found.
        EXPECT_EQ(done.report_path.parent_path(), out.path());
        for (const std::string& entry : folder_entries(out.path())) {
            // Picks the folder that has not been seen in an earlier run, so dated.back() is the
            // one made by this run. The size check after the loop fails if a run made none or more
            // than one.
            if (fs::is_directory(out / entry) &&
                std::find(dated.begin(), dated.end(), entry) == dated.end()) {
                dated.push_back(entry);
            }
        }
        ASSERT_EQ(dated.size(), static_cast<std::size_t>(run + 1));
        // A date and a time to the second. Two runs can fall into the same second, and the second
        // one's folder then ends in _2.
        EXPECT_TRUE(std::regex_match(
            dated.back(),
            std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}(_2)?")));
        EXPECT_EQ(folder_entries(out / dated.back()),
                  (std::vector<std::string>{"B00AAA.MAIN.jpg", "B00AAA.PT01.jpg"}));
        EXPECT_TRUE(has_line(read_bytes(done.report_path),
                             "   Output: " + (out / dated.back() / "B00AAA.MAIN.jpg").string()));
    }
    EXPECT_EQ(read_bytes(out / "B00AAA.PT01.jpg"), "an earlier upload");
    EXPECT_FALSE(fs::exists(out / "B00AAA.MAIN.jpg"));
}

// Grain that no encoder compresses much, in colour.
vips::VImage grainy_photo(int width, int height) {
    // The same band is used three times, so the pixels are grey, stored in an sRGB picture with
    // three bands. Grain is needed because a flat picture would be tiny at any quality and could
    // not show which encoding is smaller.
    const vips::VImage grain = vips::VImage::gaussnoise(
        width, height, vips::VImage::option()->set("mean", 128.0)->set("sigma", 30.0));
    return vips::VImage::bandjoin({grain, grain, grain})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Three inputs for the three outcomes: the original is smaller and usable, smaller but not usable,
// and larger. They are 600 pixels wide, below the maximum of 1600, so resizing does not decide
// anything.
TEST(KeepOriginal, TheSmallerOriginalIsKeptWhereItMeetsTheGoalAndTheReportSaysSo) {
    TempDir in, out;
    // Compressed more than the goal's quality would: its re-encoding comes out larger.
    save(grainy_photo(600, 400), in / "small.jpg", ".jpg[Q=50]");
    // The copy is given the orientation tag before it is saved. Setting metadata changes the image
    // object it is called on.
    vips::VImage sideways = grainy_photo(600, 400).copy();
    sideways.set(VIPS_META_ORIENTATION, 6);
    save(sideways, in / "sideways.jpg", ".jpg[Q=50]");
    // Compressed less: its re-encoding is the smaller.
    save(grainy_photo(600, 400), in / "fine.jpg", ".jpg[Q=100]");
    ConversionJob job =
        goals_job(out.path(), {in / "small.jpg", in / "sideways.jpg", in / "fine.jpg"},
                  "Marketplace Standard");
    job.keep_original_when_smaller = true;
    const std::vector<ConversionEvent> events = run_on_thread(job);
    const auto& done = std::get<DoneEvent>(events.back());
    ASSERT_EQ(done.converted_count, 3u);

    // Its own bytes, without the EXIF block that libvips wrote into it.
    const std::string small = read_bytes(in / "small.jpg");
    // Computes what the batch should have written. The span only refers to the bytes in `small`,
    // which must stay alive for the call, and the cast is needed because std::string holds char.
    const std::optional<engine::Encoding> plain = engine::without_metadata(
        std::span(reinterpret_cast<const unsigned char*>(small.data()), small.size()),
        engine::LoadFormat::Jpeg);
    ASSERT_TRUE(plain);
    // Shows that there was metadata to remove. If both sizes were equal, the comparison below
    // could not tell a stripped file from a plain copy.
    EXPECT_LT(plain->size(), small.size());
    EXPECT_TRUE(read_bytes(out / "small_prepared.jpg") ==
                std::string(plain->begin(), plain->end()));
    // This photo is upright only thanks to its orientation tag, which goes when metadata is
    // removed, so it has to be encoded again with its pixels turned. 600 x 400 becomes 400 wide.
    EXPECT_NE(read_bytes(out / "sideways_prepared.jpg"), read_bytes(in / "sideways.jpg"));
    EXPECT_EQ(quorvel::testing::read_back(out / "sideways_prepared.jpg").width(), 400);
    EXPECT_LT(size_of(out / "fine_prepared.jpg"), size_of(in / "fine.jpg"));
    const std::string report = read_bytes(done.report_path);
    EXPECT_TRUE(has_line(report, "Keep original when smaller: On"));
    EXPECT_TRUE(has_line(
        report, "   Size: " + format_file_size(size_of(in / "small.jpg")) + " -> " +
                    format_file_size(size_of(out / "small_prepared.jpg")) + " (kept original)"));
    // The first and the last occurrence are at the same place, so the remark appears once. The
    // check before it has already shown that it appears at all.
    EXPECT_EQ(report.find("(kept original)"), report.rfind("(kept original)"));
}

// Follows one budget of 3 jobs and 100 bytes through starts, finishes and releases. The steps
// build on each other, so a changed line shifts the numbers of those after it.
TEST(InFlightBudget, AdmitsByCountAndMemory) {
    InFlightBudget budget(3, 100);
    EXPECT_TRUE(budget.may_start(150));  // larger than everything, but nothing else converts
    budget.start(40);
    // 40 are held, so 60 more reach the limit exactly and are admitted, while 61 would make 101.
    EXPECT_TRUE(budget.may_start(60));
    EXPECT_FALSE(budget.may_start(61));
    budget.start(60);
    EXPECT_FALSE(budget.may_start(1));
    // Gives back the 60 of the conversion and keeps 5 for its encoding: 40 + 5 = 45. That leaves
    // 55, which is why 55 is admitted and 56 is not.
    budget.finish(60, 5);  // its encoding waits to be written
    EXPECT_EQ(budget.held_bytes(), 45);
    EXPECT_TRUE(budget.may_start(55));
    EXPECT_FALSE(budget.may_start(56));
    // Two more starts bring the running conversions to 40, 10 and 10 and the bytes held to 65.
    // There is memory left, so the refusal of even 0 bytes comes from the job count alone.
    budget.start(10);
    budget.start(10);
    EXPECT_EQ(budget.running(), 3u);
    EXPECT_FALSE(budget.may_start(0));  // every job slot is taken
    // An encoding that has been written is given back separately from its conversion. After this
    // and the three finishes, 65 - 5 - 40 - 10 - 10 leaves 0.
    budget.release(5);
    budget.finish(40, 0);
    budget.finish(10, 0);
    budget.finish(10, 0);
    EXPECT_EQ(budget.held_bytes(), 0);
    EXPECT_TRUE(budget.may_start(1000));
    // Encodings waiting to be written never keep a large image from starting alone: the
    // image whose turn it is may be the one they wait for.
    budget.start(10);
    // Leaves 30 bytes held but nothing running. Being alone is judged by running conversions and
    // not by bytes held, so 1000 is still admitted.
    budget.finish(10, 30);
    EXPECT_TRUE(budget.may_start(1000));
}

// Buffers kept between pictures are memory that no estimate counts: however many jobs, all
// the threads together keep no more than half of the budget.
TEST(InFlightBudget, KeptPictureBuffersStayWithinHalfOfTheBudget) {
    constexpr std::int64_t MiB = std::int64_t{1} << 20;
    // A budget of 0 forces the answer 0 per thread. With 64 MiB and 64 jobs the half is 32 MiB, so
    // a thread may keep at most 0.5 MiB.
    for (const std::int64_t budget : {std::int64_t{0}, 64 * MiB, 2048 * MiB}) {
        for (const std::size_t jobs : {1u, 2u, 15u, 64u}) {
            SCOPED_TRACE(std::to_string(budget) + " for " + std::to_string(jobs));
            const std::size_t kept = kept_bytes_per_thread(jobs, budget);
            EXPECT_LE(kept, engine::KEPT_BYTES_MOST);
            EXPECT_LE(static_cast<std::int64_t>(kept * jobs), budget / 2);
        }
    }
    // A phone photo's buffers at full size fit with every core of a large machine.
    EXPECT_GE(kept_bytes_per_thread(15, 2048 * MiB), std::size_t{64} << 20);
}

// Checks the bounds only, since the amount of memory depends on the machine. The constant is
// written as a 64-bit value because 2 << 30 does not fit into a 32-bit int.
TEST(InFlightBudget, DefaultIsAQuarterOfMemoryUpToTwoGibibytes) {
    const std::int64_t budget = default_memory_budget();
    EXPECT_GT(budget, 0);
    EXPECT_LE(budget, std::int64_t{2} << 30);
}

}  // namespace
}  // namespace quorvel::batch

#if defined(__linux__)
// The terminal program leaves priority to the user (nice); the window's batch steps back so
// that the window stays responsive. Both the worker thread and the pool's threads count.
namespace quorvel::batch {
namespace {

using quorvel::testing::TempDir;

TEST(Priority, TheBatchThreadsLowerThemselvesOnlyWhenAskedTo) {
    // On Linux a nice value belongs to a thread, so the thread's own id is asked for. The lambda
    // reports on whichever thread calls it, which lets the hooks below use it too.
    const auto thread_nice = [] {
        return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
    };
    // A batch run on this thread by another test may have lowered it; only root can raise it.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 0);
    const int caller = thread_nice();
    // A thread already at 10 or more would show no difference between the two passes, and threads
    // started from it inherit its value.
    if (caller >= 10) {
        GTEST_SKIP() << "this thread runs at background priority already";
    }
    TempDir in;
    write_jpeg(in / "a.jpg", 400, 300);
    write_jpeg(in / "b.jpg", 300, 400);
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background" : "as started");
        TempDir out;
        std::mutex mutex;
        std::vector<int> started, decoded;
        // Two jobs, so that pool threads are involved. The two hooks are called at different
        // stages of an image, which is why both record the priority of the thread they run on.
        WorkerOptions options{.jobs = 2, .background_priority = background};
        options.on_image_started = [&](std::size_t, std::size_t) {
            const std::lock_guard lock(mutex);
            started.push_back(thread_nice());
        };
        options.on_image_decoded = [&](std::size_t) {
            const std::lock_guard lock(mutex);
            decoded.push_back(thread_nice());
        };
        const std::vector<ConversionEvent> events =
            run_on_thread(plain_job(out.path(), {in / "a.jpg", in / "b.jpg"}), options);
        ASSERT_EQ(types_of(events), types_of_batch(2));
        // Without the option, the threads keep what they inherited from the caller. With it, the
        // starts and the decodes must each have been seen at exactly 10.
        const int expected = background ? 10 : caller;
        EXPECT_EQ(started, std::vector<int>(2, expected));
        EXPECT_EQ(decoded, std::vector<int>(2, expected));
    }
    // run_on_thread gives the worker its own thread, so lowering that one must leave this one as
    // it was.
    EXPECT_EQ(thread_nice(), caller);
}

}  // namespace
}  // namespace quorvel::batch
#endif
