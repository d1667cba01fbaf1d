// The line under the preview that predicts what the selected photo becomes: the size, the
// picture's size and the format of the file a batch would write, worked out in the background.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QListWidget>
#include <QTest>

#include "batch/formatting.h"
#include "engine/image.h"
#include "ui/preview/result_predictor.h"
#include "ui/support/batch_helpers.h"
#include "ui/support/window_fixture.h"
#include "ui/text/qt_text.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

QString size_text(std::int64_t bytes) {
    return QString::fromStdString(batch::format_file_size(bytes));
}

std::int64_t size_of(const fs::path& path) {
    return static_cast<std::int64_t>(fs::file_size(path));
}

// A picture that no encoder makes small: every pixel its own grey.
void write_noise_png(const fs::path& path, int width, int height) {
    // Values the noise puts outside 0 to 255 are clipped by the cast to 8 bits.
    const vips::VImage grey =
        vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 100.0))
            .cast(VIPS_FORMAT_UCHAR);
    // The second and third bands are the same noise turned by half and mirrored. Both moves keep
    // width and height, so the three planes fit together, yet their values do not line up and the
    // channels differ from one another. The copy changes the interpretation tag, not the pixels.
    save(grey.bandjoin(grey.rot180())
             .bandjoin(grey.fliphor())
             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)),
         path);
}

class PredictedResultTest : public WindowTest {
  protected:
    // qWaitFor keeps the event loop running while it polls, so a result handed over from the
    // background can reach the label. A timeout is recorded as a failure but does not stop the
    // test.
    void settle_prediction() const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return api().result_predictor().is_idle(); }, 60000))
            << "the prediction did not arrive";
    }
    QString shown() const { return widget<QLabel>("predicted_result_label")->text(); }
};

// What the line says is what a batch then writes: the same bytes, picture size and format.
TEST_F(PredictedResultTest, TheLineTellsWhatTheBatchThenWrites) {
    // One row holds the settings as the window's text values, then the picture size expected. The
    // source is 1800 × 1350: brought down to a width of 1600 its height is 1350 × 1600 / 1800 =
    // 1200, while the square goal ends at 1600 × 1600.
    struct Case {
        const char* goal;
        const char* format;
        const char* quality;
        const char* target;
        const char* picture;
    };
    const std::vector<Case> cases = {
        {"Marketplace Standard", "JPG", "90", "Off", "1600 × 1200"},
        {"Square Listing", "PNG", "90", "Off", "1600 × 1600"},
        {"Custom", "WEBP", "70", "Off", "1600 × 1200"},
        {"Custom", "JPG", "90", "200 KB", "1600 × 1200"},
    };
    const fs::path photo = home() / "photo.jpg";
    save(gradient_image(1800, 1350), photo);
    ui::QuorvelApp& window = start();
    window.add_dropped_paths({photo});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.goal) + " " + c.format + " " + c.target);
        // A fresh folder for each case keeps the outputs of earlier cases out of the count below.
        const TempDir output;
        window.output_folder_var().set(QString::fromStdString(output.path().string()));
        window.preset_var().set(c.goal);
        window.output_format_var().set(c.format);
        window.quality_var().set(c.quality);
        window.target_size_var().set(c.target);
        window.on_output_format_changed();
        window.on_target_size_changed();
        settle_prediction();
        // The text is taken before the batch starts, so nothing the batch writes can have shaped
        // it.
        const QString predicted = shown();

        window.convert_images();
        ASSERT_TRUE(wait_for_batch(window));
        std::vector<fs::path> outputs = files_in(output.path());
        // A report may lie beside the picture. rfind with position 0 can match just at the start
        // of the name, so this drops names that begin with the prefix.
        std::erase_if(outputs, [](const fs::path& path) {
            return path.filename().string().rfind("Quorvel_Report_", 0) == 0;
        });
        // This has to stop the test on failure, because outputs[0] is read next.
        ASSERT_EQ(outputs.size(), 1u);
        // Sizes are compared as formatted text, so they agree to the digits that format_file_size
        // shows.
        EXPECT_EQ(predicted, QStringLiteral("Before: %1 · After: about %2 · %3 · %4")
                                 .arg(size_text(size_of(photo)), size_text(size_of(outputs[0])),
                                      QString::fromUtf8(c.picture), QString::fromUtf8(c.format)));
    }
}

TEST_F(PredictedResultTest, ATargetThatCannotBeReachedIsSaidSo) {
    const fs::path noise = home() / "noise.png";
    // Uncompressed, this picture holds 600 × 600 × 3 = 1,080,000 bytes, and noise leaves PNG
    // little to compress, so 50 KB stays out of reach.
    write_noise_png(noise, 600, 600);
    ui::QuorvelApp& window = start();
    window.output_format_var().set("PNG");
    window.target_size_var().set("Custom");
    window.custom_target_kb_var().set("50");
    // The photo is added after the settings are in place, so no change handler has to be called
    // here.
    window.add_dropped_paths({noise});
    settle_prediction();
    EXPECT_EQ(shown(), QStringLiteral("Before: %1 · After: the target size cannot be reached")
                           .arg(size_text(size_of(noise))));
}

TEST_F(PredictedResultTest, TheLineFollowsTheSettingsAndKnowsWhatItWorkedOutBefore) {
    const fs::path photo = home() / "photo.jpg";
    save(gradient_image(1200, 900), photo);
    ui::QuorvelApp& window = start();
    window.add_dropped_paths({photo});
    // The part of the line that depends on the file alone. It stays valid until the photo is
    // overwritten further down.
    const QString before = QStringLiteral("Before: %1 · After: ").arg(size_text(size_of(photo)));
    EXPECT_EQ(shown(), before + "calculating...") << "at once, while it is worked out";
    settle_prediction();
    const QString at_90 = shown();
    EXPECT_TRUE(at_90.startsWith(before + "about ")) << at_90.toStdString();
    EXPECT_TRUE(at_90.endsWith(" · 1200 × 900 · JPG")) << at_90.toStdString();

    window.quality_var().set("50");
    window.on_numeric_setting_changed();
    EXPECT_EQ(shown(), before + "calculating...");
    settle_prediction();
    // The picture size and format are the same at both qualities, so the predicted file size is
    // what must differ.
    EXPECT_NE(shown(), at_90);

    // Back to a setting worked out before: the result is there at once.
    window.quality_var().set("90");
    window.on_numeric_setting_changed();
    // There is no settle_prediction here on purpose: waiting would also let a fresh calculation
    // pass, and the point is that none is needed.
    EXPECT_TRUE(api().result_predictor().is_idle());
    EXPECT_EQ(shown(), at_90);
    // Screen readers hear words for the signs.
    EXPECT_EQ(widget<QLabel>("predicted_result_label")->accessibleName(),
              ui::spoken_prediction_text(at_90));
    EXPECT_FALSE(widget<QLabel>("predicted_result_label")->accessibleName().contains("·"));

    // A width that is not a number leaves nothing to predict, but the size of the source is still
    // shown.
    window.max_width_var().set("abc");
    window.on_numeric_setting_changed();
    EXPECT_EQ(shown(), before + "shown once the settings are valid");

    // A changed file is worked out again.
    window.max_width_var().set("1600");
    // The path stays the same and the content changes. If the result kept for the old file were
    // used again, the line would still end in 1200 × 900.
    save(gradient_image(800, 600), photo);
    window.on_numeric_setting_changed();
    settle_prediction();
    EXPECT_TRUE(shown().endsWith(" · 800 × 600 · JPG")) << shown().toStdString();

    // The photo is gone from the disk but has not been taken off the list, so the line must cope
    // with a selected file whose size cannot be read.
    fs::remove(photo);
    window.on_numeric_setting_changed();
    EXPECT_EQ(shown(), "") << "the preview says why";
    window.clear_selection();
    EXPECT_EQ(shown(), "");
}

TEST_F(PredictedResultTest, ThePhotoSelectedLastIsTheOneWorkedOut) {
    const fs::path a = home() / "a.jpg";
    const fs::path b = home() / "b.jpg";
    save(gradient_image(2000, 1000), a);
    save(gradient_image(500, 1000), b);
    ui::QuorvelApp& window = start();
    window.add_dropped_paths({a, b});
    // The row changes without waiting for any earlier prediction. Photo a is wide and b is tall,
    // so a late result for a could not pass for the 500 × 1000 expected below.
    file_listbox()->setCurrentRow(1);
    settle_prediction();
    EXPECT_TRUE(shown().startsWith(QStringLiteral("Before: %1 ").arg(size_text(size_of(b)))));
    EXPECT_TRUE(shown().endsWith(" · 500 × 1000 · JPG")) << shown().toStdString();

    // The processing view is about the batch, not the selection; and a batch has the
    // processors to itself, also when the list changes meanwhile.
    api().set_converting(true);
    api().show_processing_preview(a, 1, 2);
    EXPECT_EQ(shown(), "");
    // Removing the selected photo changes the list during the conversion; the predictor must still
    // be idle straight afterwards.
    window.remove_selected();
    EXPECT_EQ(shown(), "");
    EXPECT_TRUE(api().result_predictor().is_idle());
    api().set_converting(false);
}

TEST(ResultPredictor, OnlyTheNewestRequestIsDeliveredAndEveryResultIsKept) {
    const TempDir folder;
    const fs::path a = folder.path() / "a.png";
    const fs::path b = folder.path() / "b.png";
    save(gradient_image(300, 200), a);
    save(gradient_image(200, 300), b);
    ui::ResultPredictor predictor(1);
    // Apart from the path and the PNG format the arguments keep their defaults, and the pictures
    // are expected back at their own sizes: 300 × 200 for a, 200 × 300 for b. The size therefore
    // tells whose result was delivered.
    const auto args_for = [](const fs::path& path) {
        engine::ConversionArgs args;
        args.input_path = path;
        args.output.output_format = settings::OutputFormat::Png;
        return args;
    };
    std::vector<std::pair<int, int>> delivered;
    const auto deliver = [&delivered](const ui::Prediction& prediction) {
        delivered.emplace_back(prediction.width, prediction.height);
    };
    // key_of returns an optional. It can be dereferenced here because both files exist; the last
    // check covers a missing one.
    const std::string key_a = *ui::ResultPredictor::key_of(args_for(a));
    const std::string key_b = *ui::ResultPredictor::key_of(args_for(b));
    EXPECT_NE(key_a, key_b);
    predictor.request(args_for(a), key_a, deliver);
    predictor.request(args_for(b), key_b, deliver);
    ASSERT_TRUE(QTest::qWaitFor([&predictor] { return predictor.is_idle(); }, 60000));
    // Leaves time for a late delivery of the replaced request for a, which would otherwise slip in
    // after the comparison.
    QTest::qWait(50);
    EXPECT_EQ(delivered, (std::vector<std::pair<int, int>>{{200, 300}}));

    // A result worked out before is delivered at once when asked again.
    ASSERT_TRUE(QTest::qWaitFor([&predictor] { return !predictor.is_working(); }, 60000));
    // Being idle concerns the request still wanted, while work on a replaced one may go on. Once
    // that has ended too, the event loop gets a moment to take in its result.
    QTest::qWait(50);
    predictor.request(args_for(a), key_a, deliver);
    // Both timings are allowed: if a was worked out although replaced, its result is there at
    // once, otherwise it is calculated now.
    if (!predictor.is_idle()) {
        // The newer request came before the thread took this one, which was never made.
        ASSERT_TRUE(QTest::qWaitFor([&predictor] { return predictor.is_idle(); }, 60000));
    }
    predictor.request(args_for(b), key_b, deliver);
    EXPECT_TRUE(predictor.is_idle());
    predictor.request(args_for(a), key_a, deliver);
    EXPECT_TRUE(predictor.is_idle());
    // The last three deliveries are a, b and a again, matching the three requests above.
    EXPECT_EQ(std::vector(delivered.end() - 3, delivered.end()),
              (std::vector<std::pair<int, int>>{{300, 200}, {200, 300}, {300, 200}}));
    EXPECT_FALSE(ui::ResultPredictor::key_of(args_for(folder.path() / "missing.png")));
}

}  // namespace
}  // namespace quorvel::testing
