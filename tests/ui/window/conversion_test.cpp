/*
 * Drives conversions through the window, from the click on Convert to the summary box, and
 * compares status texts, progress, messages, files and saved settings. start_with lists the images
 * and begins to record the progress; after the click, wait_for_batch has to return before results
 * are read. Where an exact moment matters, a test marks the window as converting without a worker,
 * pushes the worker's events onto the queue itself and polls once. Message boxes, questions and
 * file dialogs go through the seams, which hold the answers and keep what was shown.
 */
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "base/text.h"
#include "batch/formatting.h"
#include "batch/summary.h"
#include "support/product_photos.h"
#include "ui/preview/preview_canvas.h"
#include "ui/support/batch_helpers.h"
#include "ui/support/window_fixture.h"
#include "ui/widgets/progress_display.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

class ConversionTest : public WindowTest {
  protected:
    // Starts the window with the given images listed and an output folder that does not
    // exist yet.
    ui::QuorvelApp& start_with(const std::vector<fs::path>& images,
                               base::OsKind os = base::current_os()) {
        ui::QuorvelApp& window = start(os);
        root->show();
        // Observed before the images are chosen and long before Convert is clicked, so the first
        // state of a batch is recorded too.
        api().progress_state().observe(
            [this](const ui::ProgressState& state) { progress.push_back(state); });
        // Tests that start several windows reuse the seams, so the files of an earlier round have
        // to go first.
        seams->files_to_open.clear();
        for (const fs::path& image : images) {
            seams->files_to_open.append(ui::path_to_qstring(image));
        }
        if (!images.empty()) {
            window.select_images();
        }
        // Sets the variable alone, without the handler for a changed folder. That the folder is in
        // the settings after the click is therefore the work of the conversion.
        window.output_folder_var().set(ui::path_to_qstring(output()));
        return window;
    }

    // Makes the folder when it is missing; calling it again does no harm, so each helper can use
    // it without asking.
    fs::path photos() const {
        const fs::path folder = home() / "photos";
        fs::create_directories(folder);
        return folder;
    }
    // Two levels below home, neither of which exists at first, so a batch has to create the parent
    // as well.
    fs::path output() const { return home() / "shop" / "out"; }

    // Small real photos, each a little different so their outputs differ too.
    std::vector<fs::path> jpegs(const std::vector<std::string>& names) const {
        std::vector<fs::path> paths;
        // The shade also sets the width: 200 pixels for the first photo (160 + 40), then 230 and
        // 260. A later test compares an output with the 200.
        int shade = 40;
        for (const std::string& name : names) {
            paths.push_back(photos() / name);
            write_jpeg(paths.back(), 160 + shade, 120, {200.0, static_cast<double>(shade), 90.0});
            shade += 30;
        }
        return paths;
    }

    // A mouse click, which a disabled button ignores. A test that wants to get past the button
    // calls convert_images() instead.
    void click_convert() { QTest::mouseClick(convert_button(), Qt::LeftButton); }

    // Grows with each state reported and is not emptied by start_with. Tests that start more than
    // one batch clear it or look at its last entry.
    std::vector<ui::ProgressState> progress;
};

std::int64_t total_size(const std::vector<fs::path>& files) {
    std::int64_t total = 0;
    for (const fs::path& file : files) {
        total += static_cast<std::int64_t>(fs::file_size(file));
    }
    return total;
}

// "Time: 0.1 seconds." gives "0.1 seconds".
QString time_text_of(const QString& status) {
    // The time differs from run to run, so it is cut out of the status and put into the texts
    // expected elsewhere. This also proves that the status and the box give the same time.
    const qsizetype start = status.indexOf(QStringLiteral("Time: "));
    const qsizetype end = status.indexOf(QStringLiteral(". Report saved."));
    // Without either mark the result is empty, which fails the caller's check for " seconds".
    if (start < 0 || end < start) {
        return {};
    }
    // "Time: " has six characters. In "Time: 0.1 seconds. Report saved." the marks are at 0 and
    // 17, so 11 characters are taken from 6: "0.1 seconds".
    return status.mid(start + 6, end - start - 6);
}

// A bar with a known end: both flags are off, so it neither sweeps nor moves by itself.
ui::ProgressState determinate(int maximum, double value) {
    return {false, maximum, value, false};
}

// Columns of the bar's middle row in the chunk's blue.
int blue_columns(QProgressBar* bar) {
    // The bar is painted into an image here and now, so no repaint has to be waited for. The
    // colour must match exactly, so blended pixels at an edge do not count; the tests allow a few
    // columns for that.
    const QImage image = bar->grab().toImage();
    int columns = 0;
    for (int x = 0; x < image.width(); ++x) {
        if (image.pixelColor(x, image.height() / 2) == QColor("#1769E0")) {
            ++columns;
        }
    }
    return columns;
}

TEST_F(ConversionTest, TheBarShowsASliverAtTheStartAndASweepingBlockForOneImage) {
    start_with({});
    // A fixed size gives the bar a usual width, so that shares of it can be compared in whole
    // columns.
    root->resize(1040, 780);
    QProgressBar* bar = progress_bar();
    const int width = bar->width();
    ASSERT_GT(width, 200);
    EXPECT_EQ(blue_columns(bar), 0);

    // 0.05 of 3 is a sixtieth of the bar: 10 columns at a width of 600, where the limit below is
    // 20. It shows that something has begun without claiming a finished image.
    api().progress_display().set_determinate(3, 0.05);
    const int sliver = blue_columns(bar);
    EXPECT_GT(sliver, 0);
    EXPECT_LT(sliver, width / 30);
    api().progress_display().set_value(2);
    // Two of three images fill two thirds; the 3 columns of tolerance take up rounding and the
    // edges.
    EXPECT_NEAR(blue_columns(bar), width * 2 / 3, 3);

    // For one image there is nothing to count, so a block a fifth of the bar wide travels along
    // it.
    api().progress_display().start_indeterminate(12);
    const QImage first = bar->grab().toImage();
    const int block = blue_columns(bar);
    EXPECT_NEAR(block, width / 5, 3) << "a block, not a filled bar";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return api().progress_state().animation_steps() >= 10; }, 10000));
    // The steps counted by the state must also reach the screen, so the two pictures are compared.
    EXPECT_NE(bar->grab().toImage(), first) << "the block has moved";
    EXPECT_NEAR(blue_columns(bar), block, 1);
    api().progress_display().set_determinate(100, 0);
    // Counted after the switch and again 50 ms later: a timer left running would have added steps
    // by then and would go on moving a bar that has a value.
    const int steps = api().progress_state().animation_steps();
    QTest::qWait(50);
    EXPECT_EQ(api().progress_state().animation_steps(), steps) << "the animation stopped";
    EXPECT_EQ(blue_columns(bar), 0);
}

TEST_F(ConversionTest, ABatchOfThreeRunsThroughEveryStatusAndEndsInTheSummary) {
    const std::vector<fs::path> inputs = jpegs({"anchor.jpg", "bell.jpg", "compass.jpg"});
    ui::QuorvelApp& window = start_with(inputs);
    EXPECT_EQ(window.filename_example_var().get(), "Next output: anchor_prepared.jpg");
    // Attached after the images were listed, so the status from choosing them is not among the
    // eight counted below.
    StatusRecorder status(window);

    click_convert();
    // The click returns while the batch runs elsewhere; its results are not taken over until
    // events are processed in wait_for_batch.
    EXPECT_TRUE(window.is_converting());
    EXPECT_FALSE(convert_button()->isEnabled());
    EXPECT_TRUE(fs::is_directory(output())) << "created with its parents";
    EXPECT_EQ(read_settings()["output_folder"], base::path_to_utf8(output())) << "saved at once";
    ASSERT_TRUE(wait_for_batch(window));

    const std::vector<fs::path> reports = reports_in(output());
    ASSERT_EQ(reports.size(), 1U);
    std::vector<fs::path> outputs;
    for (const char* name : {"anchor_prepared.jpg", "bell_prepared.jpg", "compass_prepared.jpg"}) {
        outputs.push_back(output() / name);
        EXPECT_TRUE(fs::is_regular_file(outputs.back())) << name;
    }
    // The sizes are read from the files, since the encoder decides them, and then formatted by the
    // same functions that the window's texts are expected to agree with.
    const std::int64_t before = total_size(inputs);
    const std::int64_t after = total_size(outputs);
    const QString change = QString::fromStdString(batch::format_size_change(before, after));

    // One at the start, one for the first image, two for each of the other two, one for the report
    // and one at the end. There is no estimate until an image has been finished, which is why the
    // first has a single status.
    ASSERT_EQ(status.texts.size(), 8) << status.texts.join('\n').toStdString();
    const QString time = time_text_of(status.texts.back());
    EXPECT_TRUE(time.endsWith(" seconds")) << time.toStdString();
    const QStringList expected_status = {
        "Starting conversion for 3 images...",
        "Processing image 1 of 3: anchor.jpg",
        "Processing image 2 of 3... Estimated time left: under 10 sec.",
        "Processing image 2 of 3: bell.jpg. Estimated time left: under 10 sec.",
        "Processing image 3 of 3... Estimated time left: under 10 sec.",
        "Processing image 3 of 3: compass.jpg. Estimated time left: under 10 sec.",
        "Finishing report...",
        "Done. 3 images saved successfully. " + change + ". Time: " + time + ". Report saved.",
    };
    for (qsizetype i = 0; i < expected_status.size(); ++i) {
        EXPECT_EQ(status.texts[i], expected_status[i]) << "status " << i;
    }

    // The sliver, one step for each finished image, and then a change of scale to 100 of 100 for
    // the finished batch.
    const std::vector<ui::ProgressState> expected_progress = {
        determinate(3, 0.05), determinate(3, 1), determinate(3, 2), determinate(3, 3),
        determinate(100, 100)};
    EXPECT_EQ(progress, expected_progress);
    // The bar holds whole numbers, so its range is the maximum times SCALE; otherwise a value such
    // as 0.05 could not be shown.
    EXPECT_EQ(progress_bar()->maximum(), 100 * ui::ProgressDisplay::SCALE);
    EXPECT_EQ(progress_bar()->value(), progress_bar()->maximum());

    ASSERT_EQ(seams->messages.size(), 1U);
    const Message& box = seams->messages[0];
    EXPECT_EQ(box.kind, ui::MessageKind::Information);
    EXPECT_EQ(box.title, "Conversion completed");
    // Fifteen lines when nothing is added. The tests on watermarks and on stopping count their
    // extra lines from this.
    const QStringList expected_box = {
        "3 images saved successfully.",
        "",
        "Before: " + QString::fromStdString(batch::format_file_size(before)),
        "After:  " + QString::fromStdString(batch::format_file_size(after)),
        change,
        "Conversion time: " + time,
        "",
        "Original photos were not changed.",
        "Existing output files were not overwritten.",
        "",
        "Saved to:",
        ui::path_to_qstring(output()),
        "",
        "Report:",
        ui::path_to_qstring(reports[0]),
    };
    EXPECT_EQ(box.text.split('\n'), expected_box);

    EXPECT_FALSE(window.is_converting());
    EXPECT_TRUE(convert_button()->isEnabled());
    EXPECT_EQ(window.last_report_path(), reports[0]);
    EXPECT_EQ(window.filename_example_var().get(), "Next output: compass_prepared_2.jpg")
        << "the last processed row stays selected and its name is now taken";
    EXPECT_EQ(window.preview_name_var().get(), "compass.jpg");
    // The index counts from 0, so 2 is compass.jpg, the last row processed.
    EXPECT_EQ(read_settings()["selected_index"], 2) << "saved after the batch";
    EXPECT_EQ(read_bytes(inputs[0]).size(), fs::file_size(inputs[0]));

    // The remembered report opens even after another output folder was chosen.
    window.output_folder_var().set(ui::path_to_qstring(home() / "elsewhere"));
    window.open_latest_report();
    ASSERT_EQ(seams->started.size(), 1U);
    EXPECT_EQ(seams->started[0].program, "xdg-open");
    EXPECT_EQ(seams->started[0].arguments, QStringList{ui::path_to_qstring(reports[0])});
}

TEST_F(ConversionTest, PhonePhotosComeInByTheDialogAFolderAndADropShowAndConvert) {
    const fs::path heif = corpus_dir() / "heif";
    // The sample photos may be absent on a machine; the test is then skipped and not failed.
    if (!fs::exists(heif / "libheif_example.heic")) {
        GTEST_SKIP() << "no " << heif;
    }
    // Named as phones and cameras name them, in capitals.
    const fs::path phone = photos() / "phone";
    fs::create_directories(phone);
    fs::copy_file(heif / "libheif_example.heic", phone / "IMG_0412.HEIC");
    fs::copy_file(heif / "libheif_example.avif", phone / "web.avif");
    // Put beside the phone folder and not into it, so that importing the folder finds exactly two
    // images.
    fs::copy_file(heif / "heif_special__xiaomi.heic", photos() / "DSC00731.HIF");
    fs::copy_file(heif / "heif__RGBA_8__128x128.heif", photos() / "sticker.heif");
    ui::QuorvelApp& window = start_with({});

    // The preview is made in the background, so it is waited for before the name and the picture
    // are read. The trace names the photo when one of the three calls fails.
    const auto expect_preview_of = [&](const QString& name) {
        SCOPED_TRACE(name.toStdString());
        settle_preview();
        EXPECT_EQ(window.preview_name_var().get(), name);
        EXPECT_TRUE(preview_canvas()->has_picture()) << preview_canvas()->text().toStdString();
    };
    seams->files_to_open = {ui::path_to_qstring(photos() / "DSC00731.HIF")};
    window.select_images();
    expect_preview_of("DSC00731.HIF");
    // The list is emptied between the three ways in, so that each one has to bring its photo into
    // the preview by itself.
    window.clear_selection();
    seams->folder_to_choose = ui::path_to_qstring(phone);
    window.select_folder();
    EXPECT_EQ(window.status_var().get(),
              "2 image(s) imported from folder: phone. Photos are now shown in the app list and "
              "preview.");
    expect_preview_of("IMG_0412.HEIC");
    window.clear_selection();
    window.add_dropped_paths({photos() / "sticker.heif"});
    expect_preview_of("sticker.heif");

    // sticker.heif is still listed; the drop adds one file and the folder's two, which makes four.
    window.add_dropped_paths({photos() / "DSC00731.HIF", phone});
    ASSERT_EQ(file_listbox()->count(), 4);
    click_convert();
    ASSERT_TRUE(wait_for_batch(window));
    const std::vector<std::pair<const char*, QSize>> outputs = {
        {"sticker_prepared.jpg", QSize(128, 128)},
        {"DSC00731_prepared.jpg", QSize(1600, 1200)},
        {"IMG_0412_prepared.jpg", QSize(1280, 854)},
        {"web_prepared.jpg", QSize(800, 533)},
    };
    for (const auto& [name, size] : outputs) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::is_regular_file(output() / name));
        // The size is read from the written file, not from what the window says about it.
        const vips::VImage written = read_back(output() / name);
        EXPECT_EQ(QSize(written.width(), written.height()), size);
    }
    ASSERT_EQ(seams->messages.size(), 1U);
    EXPECT_EQ(seams->messages[0].title, "Conversion completed");
}

TEST_F(ConversionTest, ABatchOfOneKeepsTheBarMovingAndShowsNoEstimate) {
    write_png(photos() / "label.png", 180, 140);
    ui::QuorvelApp& window = start_with({photos() / "label.png"});
    window.output_format_var().set("PNG");
    StatusRecorder status(window);
    // Notes whether the bar moves at the very moment a status is set. Looking at the end would
    // miss a bar that had stopped while the image was still being worked on.
    std::vector<bool> animating_at_each_status;
    QObject::connect(&window.status_var(), &ui::TextVar::changed, [&] {
        animating_at_each_status.push_back(api().progress_state().state().animating);
    });

    click_convert();
    ASSERT_TRUE(wait_for_batch(window));

    // With one image there is no time to estimate from and no status for the report, so three
    // texts remain.
    ASSERT_EQ(status.texts.size(), 3) << status.texts.join('\n').toStdString();
    EXPECT_EQ(status.texts[0], "Starting conversion for 1 image...");
    EXPECT_EQ(status.texts[1],
              "Processing image 1 of 1: label.png. Large PNG/WebP files can take longer.");
    EXPECT_TRUE(status.texts[2].startsWith("Done. 1 image saved successfully. "));
    // The bar has already stopped when the last status appears, so "Done" is never shown above a
    // moving bar.
    EXPECT_EQ(animating_at_each_status, (std::vector<bool>{true, true, false}));
    const std::vector<ui::ProgressState> expected = {{true, 100, 0.0, true}, determinate(100, 100)};
    EXPECT_EQ(progress, expected) << "no value in between: no estimate, no finishing report";
    EXPECT_TRUE(fs::is_regular_file(output() / "label_prepared.png"));
    ASSERT_EQ(seams->messages.size(), 1U);
    EXPECT_EQ(seams->messages[0].text.split('\n')[0], "1 image saved successfully.");
}

TEST_F(ConversionTest, OnlyASingleSlowFormatImageGetsTheNoteOnLargeFiles) {
    struct Case {
        const char* format;
        int images;
        bool note;
    };
    // The note needs both: a slow format and a single image. JPG lacks the first, the rows with
    // two images lack the second.
    const Case cases[] = {{"PNG", 1, true},
                          {"WEBP", 1, true},
                          {"JPG", 1, false},
                          {"PNG", 2, false},
                          {"WEBP", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " x" + std::to_string(c.images));
        std::vector<std::string> names = {"one.jpg"};
        if (c.images == 2) {
            names.push_back("two.jpg");
        }
        ui::QuorvelApp& window = start_with(jpegs(names));
        window.output_format_var().set(c.format);
        StatusRecorder status(window);
        click_convert();
        ASSERT_TRUE(wait_for_batch(window));
        // With two images the filter finds the first image's status as well, so the rows without a
        // note are checked on real texts and not on an empty list.
        const QStringList processing = status.texts.filter("Processing image 1 of");
        ASSERT_FALSE(processing.isEmpty());
        for (const QString& text : processing) {
            EXPECT_EQ(text.contains("Large PNG/WebP files can take longer."),
                      c.note && text.startsWith("Processing image 1 of 1: one.jpg"))
                << text.toStdString();
        }
        // Counted over all statuses, so a note on the wrong one, at the start or the end, would be
        // noticed too.
        EXPECT_EQ(status.texts.filter("Large PNG/WebP").size(), c.note ? 1 : 0);
    }
}

TEST_F(ConversionTest, TwelveFailuresListTheFirstTenAndCountAll) {
    std::vector<fs::path> inputs;
    for (int i = 1; i <= 12; ++i) {
        // The added zero keeps the names at one length, so broken-02 comes before broken-10 when
        // sorted as text as well.
        const std::string name = (i < 10 ? "broken-0" : "broken-") + std::to_string(i) + ".jpg";
        inputs.push_back(photos() / name);
        // Text under the name of a picture: the file can be listed but not decoded. The number
        // makes each file different.
        write_bytes(inputs.back(), "not a picture " + std::to_string(i));
    }
    ui::QuorvelApp& window = start_with(inputs);
    StatusRecorder status(window);
    click_convert();
    ASSERT_TRUE(wait_for_batch(window));

    const std::vector<fs::path> reports = reports_in(output());
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_EQ(files_in(output()).size(), 1U) << "no output for a failed image";
    // The report has each image's own message; the box lists the same, by input name.
    std::vector<std::string> errors;
    std::istringstream report(read_bytes(reports[0]));
    for (std::string line; std::getline(report, line);) {
        // The prefix is ten characters long with its three spaces, which is what substr(10) cuts
        // off.
        if (line.rfind("   Error: ", 0) == 0) {
            errors.push_back(line.substr(10));
        }
    }
    // The report holds all twelve messages, so the ten in the box can be compared with it and the
    // limit is shown to be the box's own.
    ASSERT_EQ(errors.size(), 12U);

    ASSERT_EQ(seams->messages.size(), 1U);
    const Message& box = seams->messages[0];
    EXPECT_EQ(box.kind, ui::MessageKind::Warning);
    EXPECT_EQ(box.title, "Conversion completed with errors");
    const QStringList lines = box.text.split('\n');
    // One line of summary, eight for the folder and the report, and ten errors.
    ASSERT_EQ(lines.size(), 19);
    // The size before is 0 B although the twelve files have contents: failed images count on
    // neither side, as they would otherwise look like space saved.
    EXPECT_TRUE(
        lines[0].startsWith("0 images saved successfully. Before: 0 B. After: 0 B. "
                            "Saved: 0 B. Conversion time: "))
        << lines[0].toStdString();
    EXPECT_TRUE(
        lines[0].endsWith(". Original photos were not changed. Existing output files "
                          "were not overwritten. Report saved: " +
                          ui::path_to_qstring(reports[0].filename()) + ". 12 image(s) failed."))
        << lines[0].toStdString();
    const QStringList middle = {"", "Saved to:", ui::path_to_qstring(output()),
                                "", "Report:",   ui::path_to_qstring(reports[0]),
                                "", "Errors:"};
    EXPECT_EQ(lines.mid(1, 8), middle);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(lines[9 + i], ui::path_to_qstring(inputs[i].filename()) + ": " +
                                    QString::fromStdString(errors[i]));
    }
    // Nothing follows the tenth error, not even a blank line; the full number stands in the
    // summary line.
    EXPECT_FALSE(box.text.endsWith('\n'));
    EXPECT_TRUE(status.texts.back().startsWith("Done. 0 images saved successfully. Saved: 0 B. "));
    EXPECT_TRUE(status.texts.back().endsWith(". Report saved. 12 image(s) failed."));
    EXPECT_EQ(window.last_report_path(), reports[0]);
}

TEST_F(ConversionTest, WatermarkAndTargetSizeAppearWhereTheyBelong) {
    ui::QuorvelApp& window = start_with(jpegs({"mug.jpg"}));
    // The blanks around the text do not keep it from counting as a watermark. The messages tell
    // its place and size.
    window.watermark_text_var().set("  Sample  ");
    window.watermark_position_var().set("Top left");
    window.watermark_size_var().set("Large");
    window.target_size_var().set("2 MB");
    StatusRecorder status(window);
    click_convert();
    ASSERT_TRUE(wait_for_batch(window));

    ASSERT_FALSE(status.texts.isEmpty());
    EXPECT_TRUE(status.texts.back().endsWith(". Report saved. Watermark applied: Top left, Large."))
        << "the status never names the target size: " << status.texts.back().toStdString();
    ASSERT_EQ(seams->messages.size(), 1U);
    const QStringList lines = seams->messages[0].text.split('\n');
    // The fifteen lines of a plain summary and one for the watermark, which follows the conversion
    // time.
    ASSERT_EQ(lines.size(), 16);
    EXPECT_EQ(lines[6], "Watermark applied: Top left, Large");
    EXPECT_EQ(lines[7], "");
    // Sizes are written with two decimals in the box, so the target would appear as 2.00 MB if it
    // were named.
    EXPECT_FALSE(seams->messages[0].text.contains("2.00 MB")) << "nor does the information box";
}

TEST_F(ConversionTest, AMarketplaceGoalAddsItsListingCheckToTheSummary) {
    const fs::path shoe = photos() / "shoe.jpg";
    // The product stands in a box inside the picture with room on all sides; this is the one image
    // of the two that passes.
    save(product_photo({1200, 900, {150, 130, 1050, 770}, ProductLook::Colourful, 0}), shoe);
    const fs::path street = photos() / "street.jpg";
    write_jpeg(street, 400, 300, {90, 120, 60});
    ui::QuorvelApp& window = start_with({shoe, street});
    window.preset_var().set("Amazon Main Image");
    window.apply_preset();
    // Set after the goal is applied, so that applying it cannot replace the value. The street
    // photo is 400 pixels wide and is not enlarged, so it fills 400 of 1000, the 40% expected
    // below.
    window.max_width_var().set("1000");
    click_convert();
    ASSERT_TRUE(wait_for_batch(window));

    ASSERT_EQ(seams->messages.size(), 1U);
    EXPECT_EQ(seams->messages[0].title, "Conversion completed");
    const QStringList lines = seams->messages[0].text.split('\n');
    const qsizetype at = lines.indexOf("Listing check: 1 of 2 images passes every check.");
    // indexOf gives -1 for a missing line. The line must not be the first either, since the one
    // before it is read next.
    ASSERT_GT(at, 0) << seams->messages[0].text.toStdString();
    EXPECT_EQ(lines[at - 1], "");
    // A small photo without a plain background stands whole in the middle of the white.
    EXPECT_EQ(lines[at + 1],
              "street.jpg: Fill 40%: not trimmed, as the photo has no plain light background.");
    EXPECT_EQ(lines[at + 2], "");
    EXPECT_EQ(lines[at + 3], "Original photos were not changed.");
}

TEST_F(ConversionTest, RefusalsComeInTheirOrderAndChangeNothing) {
    // An ordinary file where a folder is wanted: neither it nor a path below it can be created as
    // a folder.
    const fs::path a_file = home() / "plain.txt";
    write_bytes(a_file, "x");
    struct Case {
        const char* name;
        bool images;
        const char* width;
        const char* quality;
        const char* target;
        const char* custom_kb;
        QString folder;
        ui::MessageKind kind;
        const char* title;
        QString text;
    };
    // Two levels that do not exist, so that a folder made too early would be found afterwards,
    // even if just the upper one had been created.
    const QString fresh = ui::path_to_qstring(home() / "never" / "made");
    // The first two rows hold two mistakes each, and the message shows which check comes first:
    // the list before the width, the width before the folder. The row with "abc" as custom size
    // has the target off, so that value is not looked at and the blank folder is reported.
    const std::vector<Case> cases = {
        {"empty list before an invalid width", false, "abc", "90", "Off", "750", fresh,
         ui::MessageKind::Warning, "No images selected", "Select at least one image first."},
        {"invalid width before an empty folder", true, "abc", "90", "Off", "750", "",
         ui::MessageKind::Error, "Invalid setting", "Maximum width must be a whole number."},
        {"width out of range", true, "200", "90", "Off", "750", fresh, ui::MessageKind::Error,
         "Invalid setting", "Maximum width must be between 300 and 6000 pixels."},
        {"quality out of range", true, "1600", "200", "Off", "750", fresh, ui::MessageKind::Error,
         "Invalid setting", "Quality must be between 40 and 95."},
        {"custom size out of range", true, "1600", "90", "Custom", "20", fresh,
         ui::MessageKind::Error, "Invalid setting",
         "Custom target size must be between 50 KB and 10,000 KB."},
        {"custom size ignored when not chosen; blank folder", true, "1600", "90", "Off", "abc",
         "   ", ui::MessageKind::Error, "Output folder missing", "Choose an output folder."},
        {"folder is a file", true, "1600", "90", "Off", "750", ui::path_to_qstring(a_file),
         ui::MessageKind::Error, "Folder error", ""},
        {"folder below a file", true, "1600", "90", "Off", "750",
         ui::path_to_qstring(a_file / "sub"), ui::MessageKind::Error, "Folder error", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::QuorvelApp& window =
            start_with(c.images ? jpegs({"cup.jpg"}) : std::vector<fs::path>{});
        window.max_width_var().set(c.width);
        window.quality_var().set(c.quality);
        window.target_size_var().set(c.target);
        window.custom_target_kb_var().set(c.custom_kb);
        window.output_folder_var().set(c.folder);
        // Saved on purpose, so that the file exists and already holds these values. Its time is
        // then compared to show that the refused click did not write it again.
        api().save_settings();
        const fs::file_time_type saved = fs::last_write_time(settings_file());
        const QString status_before = window.status_var().get();
        // Starting and listing may have left messages and progress behind; what is counted below
        // has to come from the click alone.
        seams->messages.clear();
        progress.clear();

        click_convert();

        ASSERT_EQ(seams->messages.size(), 1U);
        EXPECT_EQ(seams->messages[0].kind, c.kind);
        EXPECT_EQ(seams->messages[0].title, c.title);
        QString text = c.text;
        // The reason is the system's own text, so the same call is made here to get it. It also
        // proves that the folder truly cannot be created.
        if (QString(c.title) == "Folder error") {
            std::error_code error;
            fs::create_directories(base::path_from_utf8(c.folder.toStdString()), error);
            ASSERT_TRUE(error);
            text = "The output folder could not be created:\n\n" +
                   QString::fromStdString(error.message());
        }
        EXPECT_EQ(seams->messages[0].text, text);
        EXPECT_FALSE(window.is_converting());
        EXPECT_TRUE(convert_button()->isEnabled());
        EXPECT_EQ(window.status_var().get(), status_before);
        EXPECT_TRUE(progress.empty());
        EXPECT_EQ(fs::last_write_time(settings_file()), saved) << "settings not saved";
        EXPECT_FALSE(fs::exists(home() / "never")) << "no folder before the checks pass";
        EXPECT_FALSE(fs::exists(output()));
        // Gives a worker started by mistake time to post its first event before the queue is
        // looked at.
        QTest::qWait(150);
        EXPECT_FALSE(api().conversion_queue().try_pop()) << "no worker started";
    }
}

TEST_F(ConversionTest, ConvertDuringABatchOnlySaysSo) {
    ui::QuorvelApp& window = start_with(jpegs({"a.jpg", "b.jpg", "c.jpg"}));
    click_convert();
    ASSERT_TRUE(window.is_converting());
    // The first poll is 100 ms away, so the batch is still running for the window.
    QTest::mouseClick(convert_button(), Qt::LeftButton);
    EXPECT_EQ(window.status_var().get(), "Starting conversion for 3 images...")
        << "the disabled button takes no click";
    // Called directly to get past the disabled button, as the window has to refuse a second batch
    // by itself too.
    window.convert_images();
    EXPECT_EQ(window.status_var().get(),
              "Conversion is already running. Please wait until it finishes.");
    EXPECT_TRUE(seams->messages.empty());
    ASSERT_TRUE(wait_for_batch(window));

    EXPECT_EQ(reports_in(output()).size(), 1U);
    EXPECT_EQ(files_in(output()).size(), 4U) << "one batch: three images and its report";
    EXPECT_EQ(seams->messages.size(), 1U);
}

TEST_F(ConversionTest, AFatalErrorEmptiesTheBarAndKeepsThePreviousReport) {
    ui::QuorvelApp& window = start_with(jpegs({"first.jpg"}));
    click_convert();
    ASSERT_TRUE(wait_for_batch(window));
    // Checked first, because the path is taken out of the optional in the next step.
    ASSERT_TRUE(window.last_report_path());
    const fs::path previous_report = *window.last_report_path();

    // A folder that can be made, but whose path leaves no room for the report's name.
    fs::path deep = home() / "deep";
    // Linux takes paths of up to 4096 bytes with the closing zero, and 255 bytes for one name. The
    // path is therefore built from names of 200 letters.
    while (base::path_to_utf8(deep).size() < 3900) {
        deep /= std::string(200, 'd');
    }
    // Fills the path up to exactly 4085 bytes, with one taken off for the separator: from 3950
    // bytes, 134 letters are added. The folder still fits below the limit, but a slash and the
    // report's name do not.
    deep /= std::string(4085 - base::path_to_utf8(deep).size() - 1, 'e');
    ASSERT_EQ(base::path_to_utf8(deep).size(), 4085U);
    window.output_folder_var().set(ui::path_to_qstring(deep));
    seams->messages.clear();
    progress.clear();
    StatusRecorder status(window);

    click_convert();
    ASSERT_TRUE(window.is_converting());
    // Read after the click, because starting a batch saves the settings. A later time could then
    // come just from the end of the batch.
    const fs::file_time_type saved = fs::last_write_time(settings_file());
    const QString example = window.filename_example_var().get();
    ASSERT_TRUE(wait_for_batch(window));

    ASSERT_EQ(seams->messages.size(), 1U);
    EXPECT_EQ(seams->messages[0].kind, ui::MessageKind::Error);
    EXPECT_EQ(seams->messages[0].title, "Conversion error");
    EXPECT_TRUE(seams->messages[0].text.startsWith(ui::path_to_qstring(deep)));
    // The system's text for a path beyond its limit, which shows that the batch failed for the
    // reason set up here.
    EXPECT_TRUE(seams->messages[0].text.endsWith(": File name too long"))
        << seams->messages[0].text.right(60).toStdString();
    EXPECT_EQ(status.texts.back(), "Conversion stopped because an unexpected error occurred.");
    ASSERT_FALSE(progress.empty());
    // The bar is emptied, not left at a part: a share of a batch that broke off would look like
    // work still going on.
    EXPECT_EQ(progress.back(), determinate(100, 0));
    EXPECT_EQ(progress_bar()->value(), 0);
    EXPECT_FALSE(window.is_converting());
    EXPECT_TRUE(convert_button()->isEnabled());
    // The failed batch has no report, so opening the latest one must still lead to that of the
    // first batch.
    EXPECT_EQ(window.last_report_path(), previous_report);
    EXPECT_EQ(window.filename_example_var().get(), example) << "the example is not refreshed";
    EXPECT_EQ(fs::last_write_time(settings_file()), saved) << "nor are the settings saved";
    EXPECT_EQ(window.preview_name_var().get(), "first.jpg") << "the normal preview is back";
    settle_preview();
    EXPECT_FALSE(window.preview_photo().isNull());
}

TEST_F(ConversionTest, ChangesDuringABatchReachOnlyTheNextOne) {
    const std::vector<fs::path> inputs = jpegs({"jar.jpg", "lid.jpg", "box.jpg"});
    ui::QuorvelApp& window = start_with(inputs);
    window.filename_prefix_var().set("shop");
    click_convert();
    ASSERT_TRUE(window.is_converting());

    // Each value is set and then its handler called, as the window's own controls would do it. The
    // window takes all of it in while the batch keeps the settings it was started with.
    window.output_format_var().set("PNG");
    window.on_output_format_changed();
    window.filename_prefix_var().set("other");
    window.on_filename_prefix_changed();
    window.watermark_text_var().set("Changed");
    window.on_watermark_text_changed();
    window.preset_var().set("Square Listing");
    window.apply_preset();
    window.max_width_var().set("300");
    window.on_numeric_setting_changed();
    window.output_folder_var().set(ui::path_to_qstring(home() / "other-out"));
    window.on_output_folder_changed();
    // Even the list is emptied: the batch has to work from its own copy of the images, or the
    // later ones would be lost.
    window.clear_selection();
    ASSERT_TRUE(wait_for_batch(window));

    // The old prefix with all three numbers: neither the new prefix nor the emptied list has
    // reached the batch.
    for (const char* name :
         {"shop_001_prepared.jpg", "shop_002_prepared.jpg", "shop_003_prepared.jpg"}) {
        EXPECT_TRUE(fs::is_regular_file(output() / name)) << name;
    }
    const vips::VImage first = vips::VImage::new_from_file(
        quorvel::base::path_to_utf8(output() / "shop_001_prepared.jpg").c_str());
    // 200 is the width of jar.jpg itself, so the picture was not resized at all.
    EXPECT_EQ(first.width(), 200) << "not square, not narrowed to 300";
    EXPECT_EQ(first.height(), 120);
    EXPECT_FALSE(fs::exists(home() / "other-out"));
    const std::vector<fs::path> reports = reports_in(output());
    ASSERT_EQ(reports.size(), 1U);
    const std::string report = read_bytes(reports[0]);
    // The report describes the settings at the start, so these lines would differ if it read the
    // window at the end.
    for (const char* line :
         {"Goal: Marketplace Standard\n", "File name prefix: shop\n", "Watermark text: Off\n",
          "Output format: JPG\n", "Maximum width: 1600 px\n", "Images selected: 3\n"}) {
        EXPECT_NE(report.find(line), std::string::npos) << line;
    }
    ASSERT_EQ(seams->messages.size(), 1U);
    EXPECT_FALSE(seams->messages[0].text.contains("Watermark"));
    EXPECT_TRUE(seams->messages[0].text.startsWith("3 images saved successfully."));
}

// The images a batch has written, its report aside.
std::vector<fs::path> images_in(const fs::path& folder) {
    std::vector<fs::path> images = files_in(folder);
    const std::vector<fs::path> reports = reports_in(folder);
    // remove_if moves the images to the front and erase cuts off what is left behind them. A
    // report is recognised by being in the list from reports_in, so a change of its name needs no
    // change here.
    images.erase(std::remove_if(images.begin(), images.end(),
                                [&](const fs::path& file) {
                                    return std::find(reports.begin(), reports.end(), file) !=
                                           reports.end();
                                }),
                 images.end());
    return images;
}

// Runs the same batch twice, stopped by the button and by the key. With 8 hardware threads it has
// 20 images (2 × 8 + 4); where the number of threads is unknown it counts as 1, which gives 6.
TEST_F(ConversionTest, StopAndEscEndTheBatchAfterTheImagesUnderWay) {
    // More images than the worker starts ahead of the one whose turn it is.
    const std::size_t count = 2 * std::max(1u, std::thread::hardware_concurrency()) + 4;
    std::vector<fs::path> inputs;
    for (std::size_t i = 0; i < count; ++i) {
        // Counting from 100 keeps the names at one length, so they sort in the order of the list.
        inputs.push_back(photos() / ("p" + std::to_string(100 + i) + ".jpg"));
        write_jpeg(inputs.back(), 24, 16);
    }
    for (const bool by_key : {false, true}) {
        SCOPED_TRACE(by_key ? "Esc" : "Stop");
        // The outputs and the report of the first round would otherwise be counted in the second.
        fs::remove_all(output());
        seams->messages.clear();
        ui::QuorvelApp& window = start_with(inputs);
        auto* stop = widget<QPushButton>("stop_button");
        EXPECT_FALSE(stop->isVisible());
        EXPECT_EQ(stop->accessibleName(), "Stop");
        const QString idle_status = window.status_var().get();
        QTest::keyClick(root.get(), Qt::Key_Escape);
        EXPECT_EQ(window.status_var().get(), idle_status) << "Esc does nothing without a batch";

        click_convert();
        ASSERT_TRUE(window.is_converting());
        EXPECT_TRUE(stop->isVisible()) << "in Convert's place";
        EXPECT_TRUE(stop->isEnabled());
        EXPECT_FALSE(convert_button()->isVisible());
        if (by_key) {
            // A key reaches the window's shortcuts just while the window is active, which the
            // mouse click does not need.
            root->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
            QTest::keyClick(root.get(), Qt::Key_Escape);
        } else {
            QTest::mouseClick(stop, Qt::LeftButton);
        }
        // The stop is a request: images already begun are finished, which is why the window still
        // counts as converting until the batch has ended.
        EXPECT_TRUE(api().stop_requested());
        EXPECT_EQ(window.status_var().get(), "Stopping after the images under way...");
        EXPECT_FALSE(stop->isEnabled()) << "asked once";
        // Changed without its handler: only the end of the batch saves it.
        window.quality_var().set("71");
        ASSERT_TRUE(wait_for_batch(window));

        const std::vector<fs::path> written = images_in(output());
        // None at all when the stop came before the worker had started the first image.
        const std::size_t done = written.size();
        // Fewer than all, or the stop would have changed nothing. The exact number depends on how
        // far the worker had come.
        ASSERT_LT(done, count);
        for (const fs::path& image : written) {
            // Each output can be opened and has its full width, so stopping did not leave the
            // start of a file under a finished name.
            EXPECT_EQ(
                vips::VImage::new_from_file(quorvel::base::path_to_utf8(image).c_str()).width(), 24)
                << image;
        }
        const std::vector<fs::path> reports = reports_in(output());
        ASSERT_EQ(reports.size(), 1U);
        // A stopped batch writes its report as well, and its count has to agree with the files in
        // the folder.
        EXPECT_NE(read_bytes(reports[0]).find("Images converted: " + std::to_string(done) + "\n"),
                  std::string::npos);

        const QString stopped =
            QStringLiteral("Stopped after %1 of %2 images.").arg(done).arg(count);
        // One image takes the singular; none takes the plural, "0 images".
        const QString saved = done == 1 ? QStringLiteral("1 image saved successfully.")
                                        : QStringLiteral("%1 images saved successfully.").arg(done);
        EXPECT_TRUE(window.status_var().get().startsWith(stopped + " " + saved + " Saved: "))
            << window.status_var().get().toStdString();
        ASSERT_EQ(seams->messages.size(), 1U);
        const Message& box = seams->messages[0];
        EXPECT_EQ(box.kind, ui::MessageKind::Information);
        EXPECT_EQ(box.title, "Conversion stopped");
        const QStringList lines = box.text.split('\n');
        // Two more than the fifteen of a completed batch: the line on stopping at the top and the
        // one on the images not converted.
        ASSERT_EQ(lines.size(), 17);
        EXPECT_EQ(lines[0], stopped);
        EXPECT_EQ(lines[1], saved);
        EXPECT_TRUE(lines[3].startsWith("Before: "));
        EXPECT_EQ(lines[8], QString::fromStdString(batch::not_converted_sentence(count - done)));
        EXPECT_EQ(lines[9], "Original photos were not changed.");
        EXPECT_EQ(lines[16], ui::path_to_qstring(reports[0]));

        EXPECT_FALSE(window.is_converting());
        EXPECT_TRUE(convert_button()->isVisible());
        EXPECT_TRUE(convert_button()->isEnabled());
        EXPECT_FALSE(stop->isVisible());
        EXPECT_EQ(window.last_report_path(), reports[0]);
        EXPECT_EQ(read_settings()["quality"], "71") << "saved when the batch ended";
        // The bar stays where the batch ended, at 5 of 20 for five images, and does not jump to
        // full.
        EXPECT_EQ(progress.back(), determinate(static_cast<int>(count), static_cast<double>(done)));
        // Work that was merely postponed would show up as new files in this time.
        QTest::qWait(200);
        EXPECT_EQ(images_in(output()).size(), done) << "nothing is converted afterwards";
    }
}

TEST_F(ConversionTest, EscStopsTheBatchOnlyWhenNothingElseTakesIt) {
    // Photos large enough that the batch is still running while the keys are pressed.
    std::vector<fs::path> inputs;
    for (int i = 0; i < 24; ++i) {
        inputs.push_back(photos() / ("large" + std::to_string(i) + ".jpg"));
        write_jpeg(inputs.back(), 3000, 2000);
    }
    ui::QuorvelApp& window = start_with(inputs);
    root->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    auto* goal = widget<QComboBox>("preset_box");
    auto* mark = widget<QComboBox>("watermark_entry");
    goal->setFocus();
    click_convert();
    ASSERT_TRUE(window.is_converting());

    // Esc closes an open list, with the mouse's list as with the keyboard's.
    goal->showPopup();
    QWidget* popup = QApplication::activePopupWidget();
    ASSERT_NE(popup, nullptr);
    // The key goes to the open list, where a real key press would arrive, and not to the closed
    // box behind it.
    QTest::keyClick(popup->focusWidget() ? popup->focusWidget() : popup, Qt::Key_Escape);
    EXPECT_FALSE(goal->view()->isVisible());
    EXPECT_FALSE(api().stop_requested()) << "the open list took the key";

    // An entry being edited goes back to its text; one that was not changed gives way.
    mark->setFocus();
    QTest::keyClicks(mark, "Shop");
    // The typed text reaches the setting at once, so taking the edit back has to change the
    // setting as well as the field.
    ASSERT_EQ(window.watermark_text_var().get(), "Shop");
    QTest::keyClick(mark, Qt::Key_Escape);
    EXPECT_EQ(window.watermark_text_var().get(), "") << "the edit was taken back";
    // The field used the key up, so one press does not both undo the text and stop the batch.
    EXPECT_FALSE(api().stop_requested());

    goal->setFocus();
    QTest::keyClick(goal, Qt::Key_Escape);
    EXPECT_TRUE(api().stop_requested()) << "nothing else takes Esc on a closed drop-down";
    EXPECT_EQ(window.status_var().get(), "Stopping after the images under way...");
    ASSERT_TRUE(wait_for_batch(window));
    ASSERT_EQ(seams->messages.size(), 1U);
    EXPECT_EQ(seams->messages[0].title, "Conversion stopped");
}

// A batch that was asked to stop after its first of three images, as its worker ends it.
batch::DoneEvent stopped_batch(const fs::path& folder) {
    // The event carries finished texts, so the window shows them as they are: 2.00 KB to 1.00 KB,
    // saved 50.0%. It does not hold the size of the batch, which tests give through
    // set_converting.
    batch::DoneEvent done;
    done.converted_count = 1;
    // The path is just named; no such file is written, as these tests do not open it.
    done.report_path = folder / "Quorvel_Report_2025-03-07_14-05-09.txt";
    done.output_folder = folder;
    done.before_text = "2.00 KB";
    done.after_text = "1.00 KB";
    done.size_change_text = "Saved: 1.00 KB (50.0%)";
    done.conversion_seconds = 1.5;
    done.interrupted = true;
    return done;
}

TEST_F(ConversionTest, ClosingDuringABatchAsksWhetherToStopAndClosesOnceItHasEnded) {
    const QString question =
        "Images are still being converted. Stop after the images under way and close Quorvel, "
        "or keep converting?\n[Stop and Close] [Keep Converting]";
    // Each call starts a new window that believes a batch of three is running, though no worker
    // exists. The batch then ends exactly when a test pushes its last event. The answers are for
    // the questions asked on closing: true stops and closes, false keeps converting.
    const auto run = [&](const std::vector<bool>& answers) -> ui::QuorvelApp& {
        ui::QuorvelApp& window = start_with({});
        api().set_converting(true, 3);
        seams->answers = answers;
        seams->questions.clear();
        seams->messages.clear();
        return window;
    };

    // Keep converting: nothing changes.
    ui::QuorvelApp* window = &run({false});
    root->close();
    ASSERT_EQ(seams->questions.size(), 1U);
    EXPECT_EQ(seams->questions[0].title, "Conversion running");
    EXPECT_EQ(seams->questions[0].text, question);
    EXPECT_TRUE(root->isVisible());
    EXPECT_TRUE(window->is_converting());
    // Declining leaves no trace: a request set while asking would end the batch in spite of the
    // answer.
    EXPECT_FALSE(api().stop_requested());

    // Stop and close: the window waits for the batch to end, then saves and closes without the
    // summary box.
    window = &run({true});
    root->close();
    EXPECT_TRUE(api().stop_requested());
    // The window must outlast the images under way, since it still has to take in the end of the
    // batch.
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(window->status_var().get(),
              "Stopping after the images under way... Quorvel closes when they are done.");
    // Changed without its handler, so finding it in the settings file shows that they were saved
    // on the way out.
    window->quality_var().set("71");
    api().conversion_queue().push(batch::ProgressDoneEvent{1, 3, 4.0, 1, 0, ""});
    api().conversion_queue().push(stopped_batch(output()));
    // One poll takes both events in their order, and the second one closes the window.
    api().poll_conversion_queue();
    EXPECT_FALSE(root->isVisible());
    EXPECT_TRUE(seams->messages.empty());
    EXPECT_EQ(read_settings()["quality"], "71");
    EXPECT_EQ(seams->questions.size(), 1U);

    // Stopped already: closing asks nothing; a second close does not wait any longer.
    window = &run({});
    // Stopped from the window and not from the question, so the first close has no reason to ask
    // and just waits.
    window->stop_conversion();
    root->close();
    EXPECT_TRUE(seams->questions.empty());
    EXPECT_TRUE(root->isVisible());
    // The second close gives up waiting: the window goes although the end of the batch has not
    // arrived.
    root->close();
    EXPECT_FALSE(root->isVisible());
    EXPECT_TRUE(window->is_converting());

    // The batch ends while the question is open: its box is shown once the question is
    // answered, never on top of it, and the answer holds.
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "Stop and Close" : "Keep Converting");
        window = &run({stop});
        batch::DoneEvent done = stopped_batch(output());
        // This batch ran to its end by itself, so its box says completed and not stopped.
        done.interrupted = false;
        // Called by the seam while the question is open. The end of the batch is handled in there,
        // but its box has to be held back until the question is gone.
        seams->while_asking = [&] {
            api().conversion_queue().push(done);
            api().poll_conversion_queue();
            EXPECT_TRUE(seams->messages.empty()) << "a box over the question";
        };
        root->close();
        // The callback refers to variables of this round, so it is taken away before they go.
        seams->while_asking = nullptr;
        ASSERT_EQ(seams->messages.size(), 1U);
        EXPECT_EQ(seams->messages[0].title, "Conversion completed");
        // The answer counts even though there was nothing left to stop: the window closes after
        // Stop and Close and stays open otherwise.
        EXPECT_EQ(root->isVisible(), !stop);
        EXPECT_FALSE(window->is_converting());
    }
}

TEST_F(ConversionTest, AStoppedBatchWithFailuresListsThemInItsWarning) {
    ui::QuorvelApp& window = start_with({});
    api().set_converting(true, 5);
    batch::DoneEvent done = stopped_batch(output());
    // Failed images count as dealt with: one converted and one failed give the 2 in "Stopped after
    // 2 of 5 images".
    done.failed_files = {"b.jpg: broken"};
    // Just the text is set; Bottom right and Normal in the messages are the defaults of the
    // watermark's other settings.
    done.output.watermark.text = "Shop";
    api().conversion_queue().push(done);
    api().poll_conversion_queue();
    EXPECT_EQ(window.status_var().get(),
              "Stopped after 2 of 5 images. 1 image saved successfully. Saved: 1.00 KB (50.0%). "
              "Time: 1.5 seconds. Report saved. Watermark applied: Bottom right, Normal. 1 "
              "image(s) failed.");
    ASSERT_EQ(seams->messages.size(), 1U);
    EXPECT_EQ(seams->messages[0].kind, ui::MessageKind::Warning);
    EXPECT_EQ(seams->messages[0].title, "Conversion stopped with errors");
    EXPECT_EQ(seams->messages[0].text.split('\n'),
              QStringList({"Stopped after 2 of 5 images. 1 image saved successfully. Before: 2.00 "
                           "KB. After: 1.00 KB. Saved: 1.00 KB (50.0%). Conversion time: 1.5 "
                           "seconds. Original photos were not changed. Existing output files were "
                           "not overwritten. Report saved: Quorvel_Report_2025-03-07_14-05-09.txt. "
                           "Watermark applied: Bottom right, Normal. 1 image(s) failed.",
                           "", "Saved to:", ui::path_to_qstring(output()), "", "Report:",
                           ui::path_to_qstring(done.report_path), "", "Errors:", "b.jpg: broken"}));
    // The bar agrees with the text and counts the failed image too.
    EXPECT_EQ(progress.back(), determinate(5, 2));
}

TEST_F(ConversionTest, AListClearedDuringABatchShowsItsEmptyPreviewAfterwards) {
    // The preview is put back by different ends of a batch, so both are tried and must lead to the
    // same empty state.
    for (const bool fatal : {false, true}) {
        SCOPED_TRACE(fatal ? "stopped by an error" : "completed");
        const std::vector<fs::path> inputs = jpegs({"jar.jpg", "lid.jpg"});
        ui::QuorvelApp& window = start_with(inputs);
        if (fatal) {
            // The worker's last events, as a batch that fails after its second image posts them.
            api().set_converting(true);
            // Emptied before the next event arrives, so that event names a photo which is no
            // longer in the list.
            window.clear_selection();
            api().conversion_queue().push(
                batch::ProgressStartEvent{2, 2, "lid.jpg", inputs[1], settings::OutputFormat::Jpg});
            // The error comes right after the start of the second image, so the preview has to be
            // given back with no end of that image having been reported.
            api().conversion_queue().push(batch::FatalErrorEvent{"disk full"});
            api().poll_conversion_queue();
            ASSERT_FALSE(window.is_converting());
        } else {
            click_convert();
            ASSERT_TRUE(window.is_converting());
            window.clear_selection();
            ASSERT_TRUE(wait_for_batch(window));
            ASSERT_TRUE(window.last_report_path());
        }
        // Going back to the row selected before the batch is not possible, as the list is empty;
        // the hint for an empty list has to replace the photo last processed.
        EXPECT_EQ(preview_canvas()->text(), "Add images first\nthen select one for preview");
        EXPECT_TRUE(window.preview_photo().isNull());
        EXPECT_EQ(window.preview_name_var().get(), "No image selected");
    }
}

}  // namespace
}  // namespace quorvel::testing
