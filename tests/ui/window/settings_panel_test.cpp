/*
 * Drives the window's settings through its variables, handlers and real widgets, and checks what
 * each change does to the example file name, the preview, the settings file and the status text.
 * The fixture first brings a window to a known state with one red photo, an output folder and
 * freshly saved settings. A test then makes a change and reads the results back. To tell a refresh
 * from stale output, files on disk are changed after the window has shown its first results, so
 * only a step that looks again can give the new answer. Previews are drawn with a delay and must
 * settle before a pixel is read.
 */
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "ui/support/batch_helpers.h"
#include "ui/support/window_fixture.h"
#include "ui/widgets/text_spin_box.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Adds to the window fixture a prepared starting state and probes for the effects a setting can
// have. The probes read live state at each call, so a test must store a value before the action it
// wants to compare with.
class SettingsPanelTest : public WindowTest {
  protected:
    // One red photo listed, the output folder made, and its next name taken behind the
    // window's back, so each refresh of the example shows.
    ui::QuorvelApp& start_panel(base::OsKind os = base::current_os()) {
        // Settings left by an earlier start would otherwise be loaded again. The table test starts
        // a window for each case in one home folder and needs the defaults each time.
        fs::remove(settings_file(os));
        ui::QuorvelApp& window = start(os);
        root->show();
        fs::create_directories(home() / "photos");
        fs::create_directories(out());
        write_jpeg(photo(), 240, 160, {210, 30, 30});
        // The faked file chooser answers with this list, so it has to be filled before
        // select_images asks for it.
        seams->files_to_open = {ui::path_to_qstring(photo())};
        window.select_images();
        window.output_folder_var().set(ui::path_to_qstring(out()));
        // The folder was set through its variable, so the example and the settings file are
        // brought up to date here. This also ensures that a settings file exists before a test
        // asks for its time.
        api().update_filename_example();
        api().save_settings();
        return window;
    }

    fs::path photo() const { return home() / "photos" / "a.jpg"; }
    fs::path out() const { return home() / "out"; }

    // The colour at the centre of what the preview shows.
    QColor preview_centre() const {
        // Reading earlier could return the picture from before the last change.
        settle_preview();
        // With no preview the result is an invalid colour whose red and blue are both 0, so a
        // check for more than 150 fails instead of reading outside an image.
        return app->preview_photo().isNull() ? QColor() : app->preview_photo().pixelColor(165, 107);
    }

    // The settings file's modification time stands for "saved": an unchanged time means that no
    // write took place, even where a write would have stored the same values.
    fs::file_time_type saved_at() const { return settings_saved_at(); }

    QComboBox* box(const char* name) const { return widget<QComboBox>(name); }

    // Picks an entry of a drop-down as the user does, through its own signal.
    void pick(const char* name, const QString& text) {
        // Setting the index from code does not emit activated, which Qt keeps for choices made by
        // the user, so the signal is sent by hand after the index is in place. A text that is not
        // in the list gives index -1 and ends this helper, but not the test that called it.
        QComboBox* combo = box(name);
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
    }
};

// The darkest colour in a rendering of the label: its text colour.
QColor text_colour(QLabel* label) {
    // Smoothed glyph edges are blends of text and background, so on a lighter background the
    // darkest pixel is the pure text colour. The search starts at white, which is also the result
    // for a label with nothing darker in it. Grabbing the rendered label tests what is seen,
    // including the disabled look, not just a palette entry.
    const QImage image = label->grab().toImage();
    QColor darkest = Qt::white;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.lightness() < darkest.lightness()) {
                darkest = colour;
            }
        }
    }
    return darkest;
}

// Each row runs one handler on a fresh window and states all four effects, including those that
// must not happen. An unwanted refresh or save therefore fails just like a missing one.
TEST_F(SettingsPanelTest, EachControlRefreshesSavesAndReportsExactlyAsBound) {
    struct Case {
        const char* name;
        std::function<void(ui::QuorvelApp&, FakeSeams&)> act;
        std::optional<QString> example;  // none: not refreshed
        bool preview;
        bool save;
        std::optional<QString> status;  // none: unchanged
    };
    // The example expected when a refresh finds a_prepared.jpg already in the output folder: the
    // name gets the suffix _2.
    const QString taken = "Next output: a_prepared_2.jpg";
    const std::vector<Case> cases = {
        {"goal with a preset",
         [](ui::QuorvelApp& w, FakeSeams&) {
             w.preset_var().set("Square Listing");
             w.apply_preset();
         },
         taken, true, true,
         "Square Listing: Creates a clean square photo with a white background. The product "
         "photo is not cropped."},
        {"goal Custom",
         [](ui::QuorvelApp& w, FakeSeams&) {
             w.preset_var().set("Custom");
             w.apply_preset();
         },
         std::nullopt, true, true, "Custom mode selected. Enter your own output settings."},
        {"Reset Defaults", [](ui::QuorvelApp& w, FakeSeams&) { w.reset_default_settings(); }, taken,
         true, true, "Default settings restored. Selected images and output folder were kept."},
        {"format",
         [](ui::QuorvelApp& w, FakeSeams&) {
             // Only a_prepared.jpg is taken, so the PNG name is free and carries no number.
             w.output_format_var().set("PNG");
             w.on_output_format_changed();
         },
         "Next output: a_prepared.png", true, true, std::nullopt},
        {"number",
         [](ui::QuorvelApp& w, FakeSeams&) {
             // Text that is no number still redraws the preview and is saved, and it must not
             // raise a message box.
             w.quality_var().set("abc");
             w.on_numeric_setting_changed();
         },
         std::nullopt, true, true, std::nullopt},
        {"target size",
         [](ui::QuorvelApp& w, FakeSeams&) {
             // A target size changes neither the name nor the preview, so only the save and the
             // status are expected.
             w.target_size_var().set("1 MB");
             w.on_target_size_changed();
         },
         std::nullopt, false, true, "Target file size set to 1 MB."},
        {"output folder typed", [](ui::QuorvelApp& w, FakeSeams&) { w.on_output_folder_changed(); },
         taken, false, true, std::nullopt},
        {"output folder chosen",
         [this](ui::QuorvelApp& w, FakeSeams& s) {
             // The photos folder holds a.jpg but no a_prepared.jpg, so the refreshed example
             // returns to the name without a number. That equals the text from before, so this row
             // cannot tell a refresh from none by the example alone.
             s.folder_to_choose = ui::path_to_qstring(home() / "photos");
             w.choose_output_folder();
         },
         "Next output: a_prepared.jpg", false, true, std::nullopt},
        {"folder chooser cancelled",
         [](ui::QuorvelApp& w, FakeSeams& s) {
             // An empty answer from the chooser means cancelled, and then nothing may change, not
             // even the settings file.
             s.folder_to_choose.clear();
             w.choose_output_folder();
         },
         std::nullopt, false, false, std::nullopt},
        {"prefix typed",
         [](ui::QuorvelApp& w, FakeSeams&) {
             // With a prefix the name is built from the prefix and a three-digit counter instead
             // of the photo's own name, so the taken file does not matter here.
             w.filename_prefix_var().set("Shop");
             w.on_filename_prefix_changed();
         },
         "Next output: Shop_001_prepared.jpg", false, true, std::nullopt},
        {"prefix committed", [](ui::QuorvelApp& w, FakeSeams&) { w.commit_filename_prefix(); },
         taken, false, true, std::nullopt},
        {"prefix cleared", [](ui::QuorvelApp& w, FakeSeams&) { w.clear_filename_prefix(); }, taken,
         false, true, "File name prefix cleared. Next output will use the original filename."},
        {"watermark typed",
         [](ui::QuorvelApp& w, FakeSeams&) {
             w.watermark_text_var().set("Sale");
             w.on_watermark_text_changed();
         },
         std::nullopt, true, true, std::nullopt},
        {"watermark committed", [](ui::QuorvelApp& w, FakeSeams&) { w.commit_watermark_text(); },
         std::nullopt, true, true, std::nullopt},
        {"watermark cleared", [](ui::QuorvelApp& w, FakeSeams&) { w.clear_watermark_text(); },
         std::nullopt, true, true, "Watermark text cleared."},
        {"watermark position",
         [](ui::QuorvelApp& w, FakeSeams&) {
             w.watermark_position_var().set("Top left");
             w.on_watermark_position_changed();
         },
         std::nullopt, true, true, std::nullopt},
        {"watermark size",
         [](ui::QuorvelApp& w, FakeSeams&) {
             w.watermark_size_var().set("Small");
             w.on_watermark_size_changed();
         },
         std::nullopt, true, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each row keeps one row's values from leaking into the next.
        ui::QuorvelApp& window = start_panel();
        const QString example = window.filename_example_var().get();
        ASSERT_EQ(example, "Next output: a_prepared.jpg");
        // The name is taken only after the example was computed. A handler that refreshes now
        // finds a_prepared_2.jpg, while one that does not leaves a_prepared.jpg on show.
        write_bytes(out() / "a_prepared.jpg", "taken");
        // Besides checking the red start, this lets the first preview finish before the photo is
        // replaced. A late first drawing could otherwise pick up the blue file and look like a
        // refresh.
        ASSERT_GT(preview_centre().red(), 150);
        // The same path now holds a blue photo. A redrawn preview has a blue value near 210, and
        // one kept from before stays near 30, so 150 separates them clearly.
        write_jpeg(photo(), 240, 160, {30, 30, 210});
        const QString status = window.status_var().get();
        // Taken last, after all the setup, so that any later time comes from the action itself.
        const fs::file_time_type saved = saved_at();

        c.act(window, *seams);

        // A row without an example or a status expects the text read before the action.
        EXPECT_EQ(window.filename_example_var().get(), c.example.value_or(example));
        EXPECT_EQ(preview_centre().blue() > 150, c.preview) << "preview redrawn from the file";
        EXPECT_EQ(saved_at() != saved, c.save) << "settings written";
        EXPECT_EQ(window.status_var().get(), c.status.value_or(status));
        EXPECT_TRUE(seams->messages.empty()) << "the panel shows no message box";
        // The next row starts in the same output folder and asserts that a_prepared.jpg is free.
        fs::remove(out() / "a_prepared.jpg");
    }
}

// Follows one window through a chain of goals and targets. Each step starts from the values the
// step before left, so their order matters.
TEST_F(SettingsPanelTest, GoalsCopyTheirValuesAndTheCustomSizeFollowsTheTarget) {
    ui::QuorvelApp& window = start_panel();
    ui::TextSpinBox* custom = widget<ui::TextSpinBox>("custom_target_entry");
    QLabel* custom_label = widget<QLabel>("custom_target_label");
    EXPECT_FALSE(custom->isEnabled());
    EXPECT_EQ(text_colour(custom_label), QColor("#777777"));
    EXPECT_EQ(widget<QLabel>("preset_info_label")->text(),
              "Marketplace Standard: Best for general product listings. Keeps the original photo "
              "shape.");

    // A goal writes its values into the variables, and the controls must show the same ones, so
    // both sides are compared.
    pick("preset_box", "WebP Optimized");
    EXPECT_EQ(window.output_format_var().get(), "WEBP");
    EXPECT_EQ(box("format_box")->currentText(), "WEBP");
    EXPECT_EQ(window.max_width_var().get(), "1600");
    EXPECT_EQ(window.quality_var().get(), "82");
    EXPECT_EQ(widget<ui::TextSpinBox>("quality_entry")->text_value(), "82");
    EXPECT_EQ(window.target_size_var().get(), "Off");
    EXPECT_FALSE(custom->isEnabled());
    const QString webp = "WebP Optimized: Creates smaller WebP files for websites and web shops.";
    EXPECT_EQ(widget<QLabel>("preset_info_label")->text(), webp);
    EXPECT_EQ(window.status_var().get(), webp);
    EXPECT_TRUE(window.filename_example_var().get().endsWith(".webp"));

    // Targets: the custom size is enabled only for "Custom" and keeps its value meanwhile.
    struct Target {
        const char* choice;
        bool enabled;
        const char* status;
    };
    // "Custom" comes first and last: the entry must be enabled again after fixed sizes and "Off",
    // and the loop ends with it enabled for the steps below.
    const Target targets[] = {
        {"Custom", true, "Custom target selected. Enter the maximum size in KB."},
        {"2 MB", false, "Target file size set to 2 MB."},
        {"500 KB", false, "Target file size set to 500 KB."},
        {"Off", false, "Target file size is off."},
        {"Custom", true, "Custom target selected. Enter the maximum size in KB."},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.choice);
        pick("target_box", t.choice);
        EXPECT_EQ(custom->isEnabled(), t.enabled);
        EXPECT_EQ(text_colour(custom_label), QColor(t.enabled ? "#66717E" : "#777777"));
        EXPECT_EQ(window.status_var().get(), t.status);
        // Read back from disk after each choice, which shows that the pick itself saves.
        EXPECT_EQ(read_settings()["target_size"], t.choice);
    }
    // A value unlike any default, so that its survival through a goal with a fixed target can be
    // seen.
    window.custom_target_kb_var().set("1250");
    pick("preset_box", "Small Upload / 500 KB");
    EXPECT_EQ(window.target_size_var().get(), "500 KB");
    EXPECT_FALSE(custom->isEnabled());
    // A disabled spin box takes neither typing nor the arrow keys.
    QTest::keyClicks(custom, "9");
    // Had either key been taken, the text would no longer be 1250.
    QTest::keyClick(custom, Qt::Key_Up);
    EXPECT_EQ(custom->text_value(), "1250");
    pick("target_box", "Custom");
    EXPECT_TRUE(custom->isEnabled());
    EXPECT_EQ(window.custom_target_kb_var().get(), "1250");

    // "Custom" keeps every value and turns square mode off; a later format does not leave the
    // goal.
    pick("preset_box", "Square Listing");
    settle_preview();
    // Copied before the next goal redraws the preview. With the centre at (165, 107), a square
    // reaches at most 107 pixels to each side and starts no further left than x 58, so x 40 lies
    // beside it. The 3:2 photo is wider and covers that point once square mode is off.
    const QColor square_left = window.preview_photo().pixelColor(40, 107);
    pick("preset_box", "Custom");
    settle_preview();
    EXPECT_EQ(window.output_format_var().get(), "JPG");
    EXPECT_EQ(window.target_size_var().get(), "Off");
    EXPECT_EQ(widget<QLabel>("preset_info_label")->text(),
              "Custom: enter your own output settings.");
    EXPECT_EQ(window.status_var().get(), "Custom mode selected. Enter your own output settings.");
    EXPECT_EQ(square_left, QColor(232, 232, 232)) << "beside the white square";
    EXPECT_GT(window.preview_photo().pixelColor(40, 107).red(), 150) << "the photo itself";

    // A marketplace's goal sets the square's side as the width.
    pick("preset_box", "Amazon Main Image");
    EXPECT_EQ(window.output_format_var().get(), "JPG");
    EXPECT_EQ(window.max_width_var().get(), "2000");
    EXPECT_EQ(window.quality_var().get(), "90");
    EXPECT_EQ(window.target_size_var().get(), "Off");
    const QString amazon =
        "Amazon Main Image: The product fills 88% of a pure white 2000 px "
        "square, checked against Amazon's rules.";
    EXPECT_EQ(widget<QLabel>("preset_info_label")->text(), amazon);
    EXPECT_EQ(window.status_var().get(), amazon);
    EXPECT_EQ(read_settings()["max_width"], "2000");
    // Its size rule is the longest side, which the width's caption then names.
    EXPECT_EQ(window.size_mode_var().get(), "Longest side");
    EXPECT_EQ(widget<QLabel>("width_label")->text(), "Longest side px (300-6000)");
    EXPECT_EQ(read_settings()["size_mode"], "Longest side");

    pick("preset_box", "Text / Screenshot");
    // The longest-side rule belongs to the goal before and must not stick: the next goal sets its
    // own rule and the caption follows.
    EXPECT_EQ(window.size_mode_var().get(), "Max width");
    EXPECT_EQ(widget<QLabel>("width_label")->text(), "Max width px (300-6000)");
    // Changing the format by hand alters that one value. The goal's name, its description and the
    // stored goal stay.
    pick("format_box", "JPG");
    EXPECT_EQ(window.preset_var().get(), "Text / Screenshot");
    EXPECT_EQ(widget<QLabel>("preset_info_label")->text(),
              "Text / Screenshot: Best for screenshots, text-heavy images and sharp edges.");
    EXPECT_EQ(read_settings()["preset"], "Text / Screenshot");
    EXPECT_EQ(read_settings()["output_format"], "JPG");
}

// Moves the settings away from their defaults first, so that a reset which forgets one of them
// shows up.
TEST_F(SettingsPanelTest, ResetDefaultsKeepsFolderListAndRecentTexts) {
    ui::QuorvelApp& window = start_panel();
    window.filename_prefix_var().set("kept");
    window.commit_filename_prefix();
    // Set but not committed, so the recent list must still hold just "kept" after the reset. The
    // watermark is likewise never committed, and its recent list must stay empty.
    window.filename_prefix_var().set("typed only");
    window.watermark_text_var().set("Draft");
    window.preset_var().set("WebP Optimized");
    window.apply_preset();
    // Has to follow apply_preset, because the goal writes a target size of its own and would
    // overwrite "Custom".
    window.target_size_var().set("Custom");
    window.custom_target_kb_var().set("300");
    window.watermark_position_var().set("Center");
    window.watermark_size_var().set("Large");
    window.size_mode_var().set("Longest side");
    window.tick_further_goal("Square Listing", true);
    window.set_name_pattern("{folder}.{variant}");
    window.set_keep_original_when_smaller(true);
    // The target was set through its variable, so the custom entry is enabled here. Otherwise it
    // could already be disabled before the reset, and the check below would prove nothing.
    api().update_target_controls();

    QTest::mouseClick(widget<QPushButton>("reset_defaults_button"), Qt::LeftButton);

    {
        SCOPED_TRACE("the default choices");
        expect_default_choices(window);
    }
    EXPECT_EQ(window.filename_prefix_var().get(), "");
    EXPECT_EQ(window.watermark_text_var().get(), "");
    EXPECT_FALSE(widget<ui::TextSpinBox>("custom_target_entry")->isEnabled());
    EXPECT_EQ(widget<QLabel>("preset_info_label")->text(),
              "Marketplace Standard: Best for general product listings. Keeps the original photo "
              "shape.");
    EXPECT_EQ(window.output_folder_var().get(), ui::path_to_qstring(out()));
    EXPECT_EQ(window.selected_files(), std::vector<fs::path>{photo()});
    // Reset empties the prefix field but not the list of committed prefixes.
    EXPECT_EQ(window.recent_prefixes(), std::vector<std::string>{"kept"});
    EXPECT_TRUE(window.recent_watermarks().empty());
    EXPECT_EQ(window.status_var().get(),
              "Default settings restored. Selected images and output folder were kept.");
    EXPECT_EQ(window.size_mode_var().get(), "Max width");
    EXPECT_TRUE(window.further_goals().empty());
    EXPECT_EQ(window.name_pattern(), "");
    EXPECT_FALSE(window.keep_original_when_smaller());
    EXPECT_EQ(widget<QPushButton>("further_goals_button")->text(), "+ More goals");
    const auto stored = read_settings();
    EXPECT_EQ(stored["filename_prefix"], "");
    // The default size returns in place of the 300 set above, although the target is no longer
    // "Custom" and the entry is disabled.
    EXPECT_EQ(stored["custom_target_kb"], "750");
    EXPECT_EQ(stored["further_goals"], nlohmann::ordered_json::array());
    EXPECT_EQ(stored["keep_original_when_smaller"], false);
    EXPECT_EQ(stored["recent_prefixes"], nlohmann::ordered_json::array({"kept"}));
}

// Recent lists put the newest text first, hold no duplicates and keep at most four prefixes. The
// drop-down must offer the same texts in the same order.
TEST_F(SettingsPanelTest, CommittedTextsLeadTheirRecentListsAndDropDowns) {
    ui::QuorvelApp& window = start_panel();
    for (const char* prefix : {"one", "two", "three"}) {
        window.filename_prefix_var().set(prefix);
        window.commit_filename_prefix();
    }
    ASSERT_EQ(window.recent_prefixes(), (std::vector<std::string>{"three", "two", "one"}));

    struct Commit {
        QString typed;
        std::vector<std::string> expected;
    };
    // The rows build on each other. A known text moves to the front, a blank one changes nothing,
    // and spaces around a text are trimmed. "five" pushes out "two" as the fifth entry, and 70
    // letters are cut to 60.
    const Commit commits[] = {
        {"one", {"one", "three", "two"}},
        {"   ", {"one", "three", "two"}},
        {"  four  ", {"four", "one", "three", "two"}},
        {"five", {"five", "four", "one", "three"}},
        {QString(70, 'p'), {std::string(60, 'p'), "five", "four", "one"}},
    };
    for (const Commit& c : commits) {
        SCOPED_TRACE(c.typed.toStdString());
        window.filename_prefix_var().set(c.typed);
        window.commit_filename_prefix();
        EXPECT_EQ(window.recent_prefixes(), c.expected);
        // Collected from the widget itself, so a list that is right in the window but not passed
        // on to the drop-down is noticed.
        QStringList offered;
        for (int i = 0; i < box("prefix_entry")->count(); ++i) {
            offered.append(box("prefix_entry")->itemText(i));
        }
        QStringList expected;
        for (const std::string& text : c.expected) {
            expected.append(QString::fromStdString(text));
        }
        EXPECT_EQ(offered, expected);
        // Trimming and cutting apply to the stored entry only: after "  four  " the field still
        // shows the spaces.
        EXPECT_EQ(box("prefix_entry")->currentText(), c.typed) << "the typed text stays";
    }

    window.watermark_text_var().set(QString(90, 'w'));
    window.commit_watermark_text();
    // Watermark texts are cut at 80 characters, not at the 60 of prefixes.
    EXPECT_EQ(window.recent_watermarks(), std::vector<std::string>{std::string(80, 'w')});
    EXPECT_EQ(box("watermark_entry")->count(), 1);
    window.clear_watermark_text();
    window.clear_filename_prefix();
    EXPECT_EQ(window.recent_watermarks().size(), 1U) << "clearing keeps the recent list";
    EXPECT_EQ(window.recent_prefixes().front(), std::string(60, 'p'));
    EXPECT_EQ(read_settings()["recent_watermarks"].size(), 1U);
}

// Uses simulated keys on the real widgets, so the connections between widgets and handlers are
// tested as well as the handlers.
TEST_F(SettingsPanelTest, TypingRunsTheBoundStepsAtEachKeyOrOnlyWhenLeaving) {
    ui::QuorvelApp& window = start_panel();
    QLineEdit* folder = widget<QLineEdit>("output_entry");
    QComboBox* prefix = box("prefix_entry");
    ui::TextSpinBox* width = widget<ui::TextSpinBox>("width_entry");

    // The prefix refreshes the example and saves after every key.
    prefix->setFocus();
    QTest::keyClicks(prefix, "Ab");
    EXPECT_EQ(window.filename_example_var().get(), "Next output: Ab_001_prepared.jpg");
    EXPECT_EQ(read_settings()["filename_prefix"], "Ab");
    EXPECT_TRUE(window.recent_prefixes().empty()) << "typing commits nothing";
    QTest::keyClick(prefix, Qt::Key_Return);
    EXPECT_EQ(window.recent_prefixes(), std::vector<std::string>{"Ab"});

    // The folder entry waits for Return or the loss of focus.
    const fs::file_time_type saved = saved_at();
    folder->setFocus();
    // With the old path selected, the typed one replaces it instead of being added to it.
    folder->selectAll();
    QTest::keyClicks(folder, ui::path_to_qstring(home() / "photos"));
    // The variable follows every key, while the save and the new example wait until the entry is
    // finished.
    EXPECT_EQ(window.output_folder_var().get(), ui::path_to_qstring(home() / "photos"));
    EXPECT_EQ(saved_at(), saved);
    // Takes the shown name in the newly typed folder. The example stays as it was until Return,
    // and then moves on to _2.
    write_bytes(home() / "photos" / "Ab_001_prepared.jpg", "taken");
    EXPECT_EQ(window.filename_example_var().get(), "Next output: Ab_001_prepared.jpg");
    QTest::keyClick(folder, Qt::Key_Return);
    EXPECT_EQ(window.filename_example_var().get(), "Next output: Ab_001_prepared_2.jpg");
    EXPECT_NE(saved_at(), saved);

    // A width that a conversion would refuse is kept as typed and saved, without a message.
    width->setFocus();
    // The keys go to the line edit inside the spin box, so the selection has to be made there for
    // "abc" to replace the old number.
    width->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(width, "abc");
    EXPECT_EQ(width->text_value(), "abc");
    EXPECT_EQ(read_settings()["max_width"], "abc");
    EXPECT_TRUE(seams->messages.empty());
}

TEST_F(SettingsPanelTest, TheFolderChooserStartsInTheTypedFolder) {
    ui::QuorvelApp& window = start_panel();
    // Forward slashes and a trailing one, as Qt writes paths, so the conversion to the system's
    // form can be seen where the two differ.
    seams->folder_to_choose = ui::path_to_qstring(home() / "photos") + "/";
    QTest::mouseClick(widget<QPushButton>("output_button"), Qt::LeftButton);
    EXPECT_EQ(seams->folder_titles, QStringList{"Choose output folder"});
    // Comparing whole lists also shows that the chooser was opened exactly once.
    EXPECT_EQ(seams->folder_starts, QStringList{ui::path_to_qstring(out())});
    // Shown with the system's own separators.
    const QString chosen = QDir::toNativeSeparators(seams->folder_to_choose);
    // On Windows the slashes become backslashes, and elsewhere the path is unchanged. The final
    // separator is kept in both the variable and the stored setting.
    EXPECT_EQ(window.output_folder_var().get(), chosen);
    EXPECT_EQ(read_settings()["output_folder"], chosen.toStdString());
}

}  // namespace
}  // namespace quorvel::testing
