/*
 * Runs the real main window and compares its widgets, text variables, message boxes and settings
 * file with fixed expectations. A typical test writes images and settings under home(), calls
 * start(), acts through window methods or synthetic input, then reads the widgets and the stored
 * JSON back. Answers to file dialogs are put into seams before the call that opens the dialog, and
 * seams also records the titles, start folders and messages. A stored image list comes back after
 * start() has returned, so tests that need its rows call settle_list() first or do something that
 * completes the list. Some tests call start() again to see what survives from one window to the
 * next; from then on app and root stand for the newest window.
 */
#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "ui/preview/preview_canvas.h"
#include "ui/support/window_fixture.h"
#include "ui/widgets/styles.h"
#include "ui/widgets/text_spin_box.h"

namespace quorvel::testing {
namespace {

// Returns the texts in display order, so a single comparison covers the number of rows, their
// order and their wording.
QStringList rows_of(const QListWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->count(); ++i) {
        rows.append(list->item(i)->text());
    }
    return rows;
}

// Scans from the top, so the result is ascending whatever the order of the clicks: choosing row 2
// and then adding row 1 gives {1, 2}.
std::vector<int> selected_rows_of(const QListWidget* list) {
    std::vector<int> rows;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected()) {
            rows.push_back(i);
        }
    }
    return rows;
}

// A label that can't be found gives a text no expectation uses, so the comparison fails with a
// readable value instead of dereferencing null.
QString label_text(const QWidget* root, const char* name) {
    const auto* label = root->findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// Two stages matter here: everything up to on_close() must leave the settings file absent, and
// on_close() must then create it with the untouched defaults.
TEST_F(WindowTest, FirstStartShowsEveryInitialTextAndWritesNothing) {
    ui::QuorvelApp& window = start();

    EXPECT_EQ(root->windowTitle(), "Quorvel 0.7.27");
    EXPECT_EQ(root->size(), QSize(1040, 780));
    EXPECT_EQ(root->minimumSize(), QSize(900, 680));
    EXPECT_FALSE(root->isVisible()) << "nothing is shown before the event loop";

    EXPECT_EQ(file_listbox()->count(), 0);
    EXPECT_EQ(file_count_label()->text(), "No images selected");
    // The variable and the label it feeds are read separately, since a correct variable doesn't
    // prove that the bound widget follows it. The status and the file name example are checked in
    // the same double way.
    EXPECT_EQ(window.preview_name_var().get(), "No image selected");
    EXPECT_EQ(label_text(root.get(), "preview_name_label"), "No image selected");
    EXPECT_EQ(window.status_var().get(), "Add images or import a whole folder to begin.");
    EXPECT_EQ(label_text(root.get(), "status_label"),
              "Add images or import a whole folder to begin.");
    EXPECT_EQ(window.filename_example_var().get(), "Next output: original-name_prepared.jpg");
    EXPECT_EQ(label_text(root.get(), "filename_example_label"),
              "Next output: original-name_prepared.jpg");
    EXPECT_FALSE(preview_canvas()->has_picture());
    EXPECT_TRUE(window.preview_photo().isNull());
    EXPECT_EQ(preview_canvas()->text(), "Add images first\nthen select one for preview");
    EXPECT_EQ(preview_canvas()->text_colour(), QColor(0x66, 0x66, 0x66));
    EXPECT_EQ(preview_canvas()->text_font().pointSize(), 11);
    EXPECT_EQ(preview_canvas()->size(), QSize(332, 217)) << "330 x 215 inside a 1-pixel frame";

    {
        SCOPED_TRACE("the default choices");
        expect_default_choices(window);
    }
    const QString default_folder = QString::fromStdString((home() / "Quorvel Output").string());
    EXPECT_EQ(window.output_folder_var().get(), default_folder);
    EXPECT_EQ(widget<QLineEdit>("output_entry")->text(), default_folder);
    EXPECT_EQ(widget<QComboBox>("preset_box")->currentText(), "Marketplace Standard");
    EXPECT_EQ(widget<ui::TextSpinBox>("width_entry")->text_value(), "1600");
    EXPECT_EQ(progress_bar()->value(), 0);
    EXPECT_EQ(progress_bar()->maximum(), 100);

    // Starting may create the output folder but not the settings file, so the two checks have to
    // come before on_close().
    EXPECT_TRUE(std::filesystem::is_directory(home() / "Quorvel Output"));
    EXPECT_FALSE(std::filesystem::exists(settings_file()));

    window.on_close();
    ASSERT_TRUE(std::filesystem::exists(settings_file()));
    const nlohmann::ordered_json stored = read_settings();
    EXPECT_EQ(stored["selected_files"], nlohmann::ordered_json::array());
    EXPECT_EQ(stored["selected_index"], 0);
    // The first nine characters are the size and the first plus sign, "1040x780+". The position
    // after them isn't fixed by this test, so it is cut off.
    EXPECT_EQ(stored["window_geometry"].get<std::string>().substr(0, 9), "1040x780+");
}

TEST_F(WindowTest, ControlsShowTheTextsAndChoicesOfTheLayout) {
    start();
    // The full-width plus sign where a font of this machine draws it, else a plain one.
    const bool full_width_plus = ui::draws_character(ui::ui_semibold_font(9), U'＋');
    const std::vector<std::pair<const char*, const char*>> buttons = {
        {"select_button", full_width_plus ? "＋  Add Images" : "+  Add Images"},
        {"folder_button", "▣  Import Whole Folder"},
        {"remove_button", "Remove Selected"},
        {"clear_button", "Clear All"},
        {"reset_defaults_button", "Reset Defaults"},
        {"output_button", "Choose"},
        {"clear_prefix_button", "Clear"},
        {"clear_watermark_button", "Clear"},
        {"open_report_button", "Open Latest Report"},
        {"open_folder_button", "Open Output Folder"},
        {"convert_button", "Convert Images  →"},
        {"about_button", "About"},
    };
    for (const auto& [name, text] : buttons) {
        SCOPED_TRACE(name);
        auto* button = widget<QPushButton>(name);
        // The next line dereferences the button, so a missing one has to end the test here.
        ASSERT_NE(button, nullptr);
        // The expected texts hold signs outside ASCII, such as ▣ and →, so their bytes must be
        // decoded as UTF-8.
        EXPECT_EQ(button->text(), QString::fromUtf8(text));
    }
    EXPECT_EQ(label_text(root.get(), "privacy_badge"), "OFFLINE  •  PHOTOS STAY ON THIS PC");
    EXPECT_EQ(label_text(root.get(), "header_subtitle"),
              "Prepare product photos, web images and everyday photos.  •  Version 0.7.27");
    EXPECT_EQ(label_text(root.get(), "quick_start_label"),
              "Quick Start: Add images or import a whole folder → choose a goal → Convert Images "
              "→ Open Output Folder");
    EXPECT_EQ(label_text(root.get(), "tip_label"),
              "Tip: Choose a folder first. Photos will appear in the app after import.");

    const auto items = [this](const char* name) {
        QStringList list;
        auto* box = widget<QComboBox>(name);
        // The null check is part of the loop condition, so a missing box gives an empty list and a
        // failed comparison rather than a crash.
        for (int i = 0; box && i < box->count(); ++i) {
            list.append(box->itemText(i));
        }
        return list;
    };
    EXPECT_EQ(items("preset_box"),
              QStringList({"Marketplace Standard", "Square Listing", "Small Upload / 500 KB",
                           "WebP Optimized", "Text / Screenshot", "Amazon Main Image",
                           "Marketplace Square on White", "Walmart Main Image", "Custom"}));
    EXPECT_EQ(items("format_box"), QStringList({"JPG", "PNG", "WEBP"}));
    EXPECT_EQ(items("target_box"), QStringList({"Off", "500 KB", "1 MB", "2 MB", "Custom"}));
    EXPECT_EQ(items("watermark_position_box"),
              QStringList({"Bottom right", "Bottom left", "Top right", "Top left", "Center"}));
    EXPECT_EQ(items("watermark_size_box"), QStringList({"Small", "Normal", "Large"}));
    // The goal can be picked from the list but not typed, while the prefix and the watermark
    // accept free text besides the entries they offer.
    EXPECT_FALSE(widget<QComboBox>("preset_box")->isEditable());
    EXPECT_TRUE(widget<QComboBox>("prefix_entry")->isEditable());
    EXPECT_TRUE(widget<QComboBox>("watermark_entry")->isEditable());
}

// Heights and widths are measured once at the default size and later sizes are compared with them,
// because the absolute values depend on the fonts of the machine. The window then grows twice in
// height and once in width.
TEST_F(WindowTest, ExtraSpaceGoesToTheCardsAndTheWorkspaceOnly) {
    start();
    root->show();
    // The layout is brought up to date while events are handled, so sizes are read after
    // processEvents(), here and after each resize below.
    QApplication::processEvents();
    const auto height_of = [this](const char* name) { return widget<QWidget>(name)->height(); };
    const auto width_of = [this](const char* name) { return widget<QWidget>(name)->width(); };
    const int toolbar = height_of("toolbar_card");
    const int settings = height_of("settings_card");
    const int actions = height_of("action_card");
    const int workspace = height_of("workspace");
    const int files = width_of("files_card");
    const int preview = width_of("preview_card");
    const int output = width_of("output_entry");

    root->resize(1040, 880);
    QApplication::processEvents();
    // The default height holds every card whole, but the gaps between the cards give way
    // with the workspace and may be short of a pixel or two, as the fonts that draw the
    // buttons' signs make the toolbar taller or not. From a height with room for them, only
    // the workspace takes more.
    const int roomy = height_of("workspace");
    // The window grew from 780 to 880, so about 100 more pixels belong to the workspace. The
    // tolerance of 2 covers the gaps between the cards.
    EXPECT_NEAR(roomy, workspace + 100, 2);
    root->resize(1040, 1000);
    QApplication::processEvents();
    EXPECT_EQ(height_of("toolbar_card"), toolbar);
    EXPECT_EQ(height_of("settings_card"), settings);
    EXPECT_EQ(height_of("action_card"), actions);
    EXPECT_EQ(height_of("header"), 82);
    // From 880 to 1000 the window gains 120 pixels. The gaps are already at full size by then, so
    // the workspace must take the whole gain exactly.
    EXPECT_EQ(height_of("workspace"), roomy + 120);

    // Wider, the settings may need fewer lines for their captions.
    root->resize(1400, 1000);
    QApplication::processEvents();
    EXPECT_LE(height_of("settings_card"), settings);
    EXPECT_EQ(height_of("action_card"), actions);
    // The width grows by 360, from 1040 to 1400, and the two cards side by side get 180 each. One
    // pixel of tolerance covers rounding.
    EXPECT_NEAR(width_of("files_card") - files, 180, 1) << "extra width shared equally";
    EXPECT_NEAR(width_of("preview_card") - preview, 180, 1);
    EXPECT_GT(width_of("output_entry"), output);
    EXPECT_EQ(widget<QWidget>("preview_canvas")->size(), QSize(332, 217));
}

// Stored geometry has the form width x height, then a plus sign before each offset, and an offset
// may itself be negative: "+-20" means -20. Values that don't fit the form leave the default size
// of 1040 by 780.
TEST_F(WindowTest, StoredGeometryIsAppliedWithinTheMinimumAndOnAScreen) {
    struct Case {
        nlohmann::ordered_json stored;
        QSize size;
        // Empty when the stored position must not be applied and the placing is left to the
        // system.
        std::optional<QPoint> position;
    };
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The positions follow from the screens. A window 1100 by 800 at 1000,500 on the 1920 by 1080
    // screen is pulled back to 1920 - 1100 = 820 and 1080 - 800 = 280. At x = 1500 it covers 420
    // pixels of the first screen and 680 of the second, so it goes to the second, whose left edge
    // is 1920. At x = 2500 it must end at 1920 + 1280 = 3200, which gives 2100.
    const std::vector<Case> cases = {
        {"1200x900+40+30", {1200, 900}, QPoint(40, 30)},
        {"800x600+10+20", {900, 680}, QPoint(10, 20)},
        // Wholly on the screen that shows most of it, moved no further than needed.
        {"1100x800+-20+-10", {1100, 800}, QPoint(0, 0)},
        {"1100x800+1000+500", {1100, 800}, QPoint(820, 280)},
        {"1100x800+2500+100", {1100, 800}, QPoint(2100, 100)},
        {"1100x800+1500+100", {1100, 800}, QPoint(1920, 100)},
        {"hello", {1040, 780}, std::nullopt},
        {"1200x900+40", {1040, 780}, std::nullopt},
        {1200, {1040, 780}, std::nullopt},
        {nlohmann::ordered_json::array({1200, 900}), {1040, 780}, std::nullopt},
        // A monitor that has since been unplugged: keep the size, let the window open here.
        {"1200x900+" + std::to_string(screen.right() + 5000) + "+40", {1200, 900}, std::nullopt},
        // No larger than the screen's area for windows, on the screen that shows it.
        {"99999x99999", {1920, 1080}, std::nullopt},
        {"99999x99999+40+30", {1920, 1080}, QPoint(0, 0)},
        {"3000x2000+2000+10", {1280, 1024}, QPoint(1920, 0)},
        {"99999x99999+-50000+-50000", {1920, 1080}, QPoint(0, 0)},
        {"1100x800+-5000+-5000", {1100, 800}, std::nullopt},
        // A screen smaller than the window's minimum: the window shrinks to fit it.
        {"2000x2000+10+1100", {800, 600}, QPoint(0, 1080)},
    };
    // The expected sizes and positions are worked out for one fixed arrangement of three screens.
    // On another arrangement the cases would fail for no fault of the window, so the test stops
    // here.
    ASSERT_EQ(QGuiApplication::screens().size(), 3) << "the test screens are not in place";
    ASSERT_EQ(screen, QRect(0, 0, 1920, 1080));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        // Each case replaces the settings file before a new start, because the geometry is taken
        // from the file when the window is built.
        write_settings({{"window_geometry", c.stored}});
        start();
        EXPECT_EQ(root->size(), c.size);
        if (c.position) {
            EXPECT_EQ(root->pos(), *c.position);
        } else {
            // Qt sets this attribute when a window is moved explicitly. Finding it unset shows
            // that no position was applied, which comparing coordinates couldn't show.
            EXPECT_FALSE(root->testAttribute(Qt::WA_Moved));
        }
    }
}

// Covers the difference between the prefix as typed, stored with its spaces, and the entry in the
// list of recent prefixes, which is trimmed to "Shop".
TEST_F(WindowTest, ClosingRemembersTheTextsAndSavesTheGeometry) {
    ui::QuorvelApp& window = start();
    root->resize(1111, 777);
    root->move(12, 34);
    window.filename_prefix_var().set("  Shop  ");
    window.watermark_text_var().set("Sample");
    // Goes through the widget's own close rather than on_close(), so the close event must lead to
    // the saving as well.
    root->close();

    const nlohmann::ordered_json stored = read_settings();
    EXPECT_EQ(stored["filename_prefix"], "  Shop  ");
    EXPECT_EQ(stored["recent_prefixes"], nlohmann::ordered_json::array({"Shop"}));
    EXPECT_EQ(stored["recent_watermarks"], nlohmann::ordered_json::array({"Sample"}));
    EXPECT_EQ(stored["window_geometry"], "1111x777+12+34");
    // The drop-down of the window just closed is read, not that of a new start, so the recent
    // entry must have reached the live control too.
    const auto* prefix = widget<QComboBox>("prefix_entry");
    ASSERT_EQ(prefix->count(), 1);
    EXPECT_EQ(prefix->itemText(0), "Shop");
    EXPECT_EQ(prefix->currentText(), "  Shop  ") << "the control keeps the text as typed";
}

// The window's fields act on losing the focus, which they do when they are taken down.
TEST_F(WindowTest, TheWindowGoesAwayWhileAFieldHasTheFocus) {
    // An absent file counts as an empty text, so a file that first appears during the teardown is
    // noticed just like a changed one.
    const auto stored_text = [this] {
        return std::filesystem::exists(settings_file()) ? read_settings().dump() : std::string();
    };
    for (const char* name : {"width_entry", "quality_entry", "custom_target_entry", "output_entry",
                             "prefix_entry", "watermark_entry"}) {
        SCOPED_TRACE(name);
        ui::QuorvelApp& window = start();
        // A disabled widget can't take the focus. Choosing Custom and updating the controls comes
        // first so that the field for the custom size can pass the focus check below like the
        // others.
        window.target_size_var().set("Custom");
        api().update_target_controls();
        root->show();
        ASSERT_TRUE(activate(root.get()));
        auto* field = widget<QWidget>(name);
        ASSERT_NE(field, nullptr);
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
        // The typed character gives the field an edit to act on when it loses the focus. Without
        // it the teardown could pass merely because nothing had changed.
        QTest::keyClicks(QApplication::focusWidget(), "7");
        // Taken after the typing, since a save caused by the typing itself is no concern here;
        // from this point on the file must stay the same.
        const std::string saved = stored_text();

        // The order is the point of the test: the window's object goes first and the widgets after
        // it, so the focused field is taken down when there is no object left to receive its
        // signal.
        app.reset();
        root.reset();
        EXPECT_EQ(stored_text(), saved) << "nothing reaches the window's object once it is gone";
    }
}

// The stored index 3 belongs to four.jpg in the list of four. With two.jpg gone, the expected row
// is 2, which is both the new row of four.jpg and the last row left.
TEST_F(WindowTest, RestoredStartKeepsExistingFilesAndLandsOnTheStoredRow) {
    std::vector<std::string> stored_files;
    for (const char* name : {"one.jpg", "two.jpg", "three.png", "four.jpg"}) {
        const std::filesystem::path path = home() / name;
        if (std::string(name) == "three.png") {
            write_png(path, 40, 30);
        } else {
            write_jpeg(path, 40, 30);
        }
        stored_files.push_back(path.string());
    }
    // Removed after its path was noted, so the settings name a file that no longer exists.
    std::filesystem::remove(home() / "two.jpg");
    write_settings(
        {{"selected_files", stored_files}, {"selected_index", 3}, {"watermark_text", "Shop"}});

    ui::QuorvelApp& window = start();
    // The rows arrive after start() has returned, so reading them without this wait could find an
    // empty list.
    settle_list();
    EXPECT_EQ(rows_of(file_listbox()), QStringList({"one.jpg", "three.png", "four.jpg"}));
    EXPECT_EQ(selected_rows_of(file_listbox()), std::vector<int>{2});
    EXPECT_EQ(window.get_current_selected_index(), 2);
    EXPECT_EQ(window.preview_name_var().get(), "four.jpg");
    // The name is expected as soon as the row is selected, while the picture itself may come
    // later, so the wait stands between the two checks.
    settle_preview();
    EXPECT_TRUE(preview_canvas()->has_picture());
    EXPECT_EQ(window.status_var().get(), "Ready. 3 last selected images were restored.");
    EXPECT_EQ(window.filename_example_var().get(), "Next output: four_prepared.jpg");
    // The first 18 characters are the count and its wording with the blank after it; what follows
    // in the label isn't checked here.
    EXPECT_EQ(file_count_label()->text().left(18), "3 images selected ");
    EXPECT_FALSE(std::filesystem::exists(home() / ".quorvel" / "settings.tmp"));
    const nlohmann::ordered_json unchanged = read_settings();
    EXPECT_EQ(unchanged["selected_index"], 3) << "restoring does not write the file";
}

#if !defined(_WIN32)
// A JSON text must be valid UTF-8, and nlohmann's dump() throws by default when a string isn't. A
// path put into the settings byte for byte would make the save fail and take the quality and the
// recent prefixes with it. The test is left out on Windows, where paths are made of wide
// characters and not of free bytes.
TEST_F(WindowTest, AnImageWhoseNameIsNotUtf8StaysListedAndSavesStillWriteEverything) {
    const std::filesystem::path folder = home() / "photos";
    std::filesystem::create_directories(folder);
    // 0xE9 is é in Latin-1, but as a single byte before the dot it isn't valid UTF-8. The escape
    // ends at the dot because that is no hexadecimal digit.
    const std::filesystem::path latin1 = folder / std::string("caf\xE9.jpg");
    const std::filesystem::path plain = folder / "plain.jpg";
    write_jpeg(latin1, 40, 30);
    write_jpeg(plain, 40, 30);
    ui::QuorvelApp& window = start();
    // The images come in through their folder, whose own path is plain ASCII below home(). Handing
    // over the file path as a QString would decode it as UTF-8 and lose the odd byte before the
    // window saw it.
    seams->folder_to_choose = QString::fromStdString(folder.string());
    window.select_folder();
    ASSERT_EQ(window.selected_files(), (std::vector<std::filesystem::path>{latin1, plain}));
    window.quality_var().set("71");
    window.filename_prefix_var().set("Shop");
    root->close();

    const nlohmann::ordered_json stored = read_settings();
    EXPECT_EQ(stored["quality"], "71");
    EXPECT_EQ(stored["recent_prefixes"], nlohmann::ordered_json::array({"Shop"}));
    EXPECT_EQ(stored["selected_files"].size(), 2u);

    // The second start reads what the close has written. Equal paths, compared as paths, show that
    // the odd byte survives both the writing and the reading.
    ui::QuorvelApp& again = start();
    settle_list();
    EXPECT_EQ(again.selected_files(), (std::vector<std::filesystem::path>{latin1, plain}));
    EXPECT_EQ(again.quality_var().get(), "71");
}
#endif

// Covers two kinds of damaged or unusual settings: an index of the wrong type or range, and an
// image list that isn't a list.
TEST_F(WindowTest, StoredSelectedIndexIsReadLikeAnyStoredNumber) {
    std::vector<std::string> stored_files;
    for (const char* name : {"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"}) {
        const std::filesystem::path path = home() / name;
        write_jpeg(path, 20, 20);
        stored_files.push_back(path.string());
    }
    // With five files the valid rows are 0 to 4. The text "2" is read as a number, 2.9 loses its
    // fraction instead of being rounded to 3, -4 is raised to 0 and 99 is lowered to 4. A text
    // without a number and null both give row 0.
    const std::vector<std::pair<nlohmann::ordered_json, int>> cases = {
        {"2", 2}, {2.9, 2}, {-4, 0}, {"two", 0}, {99, 4}, {nullptr, 0}};
    for (const auto& [index, row] : cases) {
        SCOPED_TRACE(index.dump());
        write_settings({{"selected_files", stored_files}, {"selected_index", index}});
        start();
        settle_list();
        EXPECT_EQ(selected_rows_of(file_listbox()), std::vector<int>{row});
    }
    // Here the path stands as a bare text where a list of texts belongs. No restoring begins, so
    // the checks need no waiting.
    write_settings({{"selected_files", stored_files.front()}});
    start();
    EXPECT_FALSE(app->is_restoring());
    EXPECT_EQ(file_listbox()->count(), 0) << "a stored text is not a list";
    // The inner braces make a JSON array holding one path, so this time the image is restored, and
    // the status uses its wording for a single image.
    write_settings({{"selected_files", {stored_files.front()}}});
    start();
    settle_list();
    EXPECT_EQ(app->status_var().get(), "Ready. Last selected image was restored.");
}

// Three rounds with one window: new files, the same files under other spellings, and a cancelled
// dialog. Each relies on the list and the status left by the round before.
TEST_F(WindowTest, AddingImagesSkipsDuplicatesAndUnsupportedFiles) {
    const std::filesystem::path a = home() / "a.jpg";
    const std::filesystem::path b = home() / "PHOTO.JPEG";
    const std::filesystem::path gif = home() / "anim.gif";
    write_jpeg(a, 1000, 1000);
    // The ending in capitals must count as supported, and the row must keep the name's own letter
    // case.
    write_jpeg(b, 30, 20);
    // The dialog offers "All files" as a filter, so an unsupported file can come back from it and
    // must be dropped by the window.
    write_bytes(gif, "GIF89a");
    ui::QuorvelApp& window = start();

    seams->files_to_open = {QString::fromStdString(a.string()), QString::fromStdString(b.string()),
                            QString::fromStdString(gif.string())};
    window.select_images();
    EXPECT_EQ(seams->open_titles, QStringList({"Add images"}));
    EXPECT_EQ(
        seams->open_filters,
        QStringList({"Supported images (*.jpg *.jpeg *.png *.webp *.heic *.heif *.hif *.avif)",
                     "JPEG images (*.jpg *.jpeg)", "PNG images (*.png)", "WebP images (*.webp)",
                     "HEIC / HEIF / AVIF images (*.heic *.heif *.hif *.avif)", "All files (*.*)"}));
    EXPECT_EQ(rows_of(file_listbox()), QStringList({"a.jpg", "PHOTO.JPEG"}));
    EXPECT_EQ(window.status_var().get(),
              "2 image(s) added. Choose a goal and press Convert Images.");
    EXPECT_EQ(selected_rows_of(file_listbox()), std::vector<int>{0});
    EXPECT_EQ(window.preview_name_var().get(), "a.jpg");
    // The sum covers the two accepted files; the bytes of the GIF must not be counted.
    const std::int64_t total =
        static_cast<std::int64_t>(std::filesystem::file_size(a) + std::filesystem::file_size(b));
    EXPECT_EQ(window.get_selected_files_total_size(), total);
    nlohmann::ordered_json stored = read_settings();
    EXPECT_EQ(stored["selected_files"], nlohmann::ordered_json::array({a.string(), b.string()}));

    // The same files again, once through a path with "." and doubled separators.
    seams->files_to_open = {QString::fromStdString((home() / "." / "a.jpg").string()),
                            QString::fromStdString(home().string() + "//PHOTO.JPEG"),
                            QString::fromStdString(gif.string())};
    // Both images come back under paths that differ as text but name the same files, so comparing
    // the raw strings would add them a second time.
    window.select_images();
    EXPECT_EQ(file_listbox()->count(), 2);
    EXPECT_EQ(window.status_var().get(), "The selected images were already in the list.");

    // Cancelling changes nothing, not even the status line.
    seams->files_to_open.clear();
    // An empty answer from the dialog means it was cancelled.
    window.select_images();
    EXPECT_EQ(window.status_var().get(), "The selected images were already in the list.");
}

// Duplicates are judged by the whole path and not by the file name, so both rows stay. Since the
// rows read the same, the tooltip is what tells them apart.
TEST_F(WindowTest, SameNamedFilesFromTwoFoldersDifferInTheirRowsTooltips) {
    ui::QuorvelApp& window = start();
    const std::filesystem::path first = home() / "shop" / "front.jpg";
    const std::filesystem::path second = home() / "archive" / "front.jpg";
    for (const std::filesystem::path& path : {first, second}) {
        std::filesystem::create_directories(path.parent_path());
        write_jpeg(path, 20, 20);
    }
    seams->files_to_open = {QString::fromStdString(first.string()),
                            QString::fromStdString(second.string())};
    window.select_images();
    ASSERT_EQ(rows_of(file_listbox()), QStringList({"front.jpg", "front.jpg"}));
    EXPECT_EQ(file_listbox()->item(0)->toolTip(), QString::fromStdString(first.string()));
    EXPECT_EQ(file_listbox()->item(1)->toolTip(), QString::fromStdString(second.string()));
}

// The system handed to start() decides how letter case is treated, so both rules are tested on
// whatever machine runs this.
TEST_F(WindowTest, LetterCaseMakesTwoEntriesExceptOnWindows) {
    const std::filesystem::path lower = home() / "shot.jpg";
    write_jpeg(lower, 20, 20);
    for (const base::OsKind os : {base::OsKind::Windows, base::OsKind::Other}) {
        SCOPED_TRACE(os == base::OsKind::Windows ? "Windows" : "Other");
        ui::QuorvelApp& window = start(os);
        // Empties any list a start may bring back, so the count below comes from this dialog
        // alone.
        window.clear_selection();
        // The spelling in capitals is never written to disk. On a file system that respects case,
        // the second entry therefore rests on its path and not on an existing file.
        seams->files_to_open = {QString::fromStdString(lower.string()),
                                QString::fromStdString((home() / "SHOT.jpg").string())};
        window.select_images();
        EXPECT_EQ(file_listbox()->count(), os == base::OsKind::Windows ? 1 : 2);
    }
}

// Both the order of the rows and the place the settings are read from depend on the system passed
// to start(), so the whole import is repeated for each.
TEST_F(WindowTest, ImportingAFolderTakesItsDirectImagesInTheSystemsOrder) {
    const std::filesystem::path folder = home() / "Shoot 2025";
    // A directory named like an image. It must be neither listed nor searched for images.
    std::filesystem::create_directories(folder / "c.jpg");
    write_jpeg(folder / "a.jpg", 20, 20);
    write_png(folder / "B.png", 20, 20);
    write_bytes(folder / "notes.txt", "not an image");
    seams->folder_to_choose = QString::fromStdString(folder.string());

    for (const base::OsKind os : {base::OsKind::Windows, base::OsKind::Other}) {
        SCOPED_TRACE(os == base::OsKind::Windows ? "Windows" : "Other");
        ui::QuorvelApp& window = start(os);
        window.clear_selection();
        window.select_folder();
        EXPECT_EQ(seams->folder_titles.back(), "Import whole folder");
        // Windows order ignores case, so a comes before B. Elsewhere the character codes decide,
        // and the capital B (0x42) comes before the small a (0x61).
        EXPECT_EQ(rows_of(file_listbox()), os == base::OsKind::Windows
                                               ? QStringList({"a.jpg", "B.png"})
                                               : QStringList({"B.png", "a.jpg"}));
        EXPECT_EQ(window.status_var().get(),
                  "2 image(s) imported from folder: Shoot 2025. Photos are now shown in the app "
                  "list and preview.");
        EXPECT_EQ(read_settings(os)["selected_files"].size(), 2u);

        // The second import finds the same two files and adds none, which has a status text of its
        // own.
        window.select_folder();
        EXPECT_EQ(file_listbox()->count(), 2);
        EXPECT_EQ(window.status_var().get(),
                  "All supported images from this folder were already selected.");
    }
}

// The two failures differ in kind: a folder without images is information, an unreadable folder is
// an error. After both, the start-up status still stands and no settings file has appeared.
TEST_F(WindowTest, FolderImportFailuresShowTheirBoxesAndChangeNothing) {
    const std::filesystem::path empty = home() / "empty";
    std::filesystem::create_directories(empty);
    write_bytes(empty / "readme.txt", "x");
    ui::QuorvelApp& window = start();

    seams->folder_to_choose = QString::fromStdString(empty.string());
    window.select_folder();
    // The messages pile up in seams, so the count is asserted before an entry is indexed, and the
    // second failure is found at index 1.
    ASSERT_EQ(seams->messages.size(), 1u);
    EXPECT_EQ(seams->messages[0].kind, ui::MessageKind::Information);
    EXPECT_EQ(seams->messages[0].title, "No images found");
    EXPECT_EQ(seams->messages[0].text,
              "This folder contains no supported JPG, PNG, WebP, HEIC, HEIF or AVIF images.");

    // This folder was never created, so reading it fails with the system's own error, whose text
    // must appear after the blank line in the box.
    seams->folder_to_choose = QString::fromStdString((home() / "missing").string());
    window.select_folder();
    ASSERT_EQ(seams->messages.size(), 2u);
    EXPECT_EQ(seams->messages[1].kind, ui::MessageKind::Error);
    EXPECT_EQ(seams->messages[1].title, "Folder error");
    EXPECT_EQ(seams->messages[1].text,
              "The folder could not be read:\n\nNo such file or directory");

    EXPECT_EQ(window.status_var().get(), "Add images or import a whole folder to begin.");
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

// Follows one list through several removals, from five rows to three, to two, and to none. Each
// step starts from the rows and the selection that the step before has left.
TEST_F(WindowTest, RemovingAndClearingKeepTheOrderAndSaveEachTime) {
    QStringList files;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}) {
        write_jpeg(home() / name, 20, 20);
        files.append(QString::fromStdString((home() / name).string()));
    }
    ui::QuorvelApp& window = start();

    window.remove_selected();
    EXPECT_EQ(window.status_var().get(), "Select one or more images to remove.");
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << "nothing to remove, nothing saved";

    seams->files_to_open = files;
    window.select_images();
    // The bar is moved off zero by hand so that the reset done by the removal can be seen.
    progress_bar()->setValue(40);
    file_listbox()->item(0)->setSelected(true);
    file_listbox()->item(2)->setSelected(true);
    window.remove_selected();
    EXPECT_EQ(rows_of(file_listbox()), QStringList({"2.jpg", "4.jpg", "5.jpg"}));
    EXPECT_EQ(selected_rows_of(file_listbox()), std::vector<int>{0});
    EXPECT_EQ(window.status_var().get(), "2 images removed from the selection.");
    EXPECT_EQ(progress_bar()->value(), 0);
    EXPECT_EQ(read_settings()["selected_files"].size(), 3u);

    // Row 1 is selected before row 0 is released, so the selection isn't empty in between. It
    // leaves 4.jpg as the single image to remove.
    file_listbox()->item(1)->setSelected(true);
    file_listbox()->item(0)->setSelected(false);
    window.remove_selected();
    EXPECT_EQ(window.status_var().get(), "1 image removed from the selection.");
    EXPECT_EQ(rows_of(file_listbox()), QStringList({"2.jpg", "5.jpg"}));

    window.clear_selection();
    EXPECT_EQ(file_listbox()->count(), 0);
    EXPECT_EQ(window.status_var().get(), "Selection cleared. Select one or more images.");
    EXPECT_EQ(file_count_label()->text(), "No images selected");
    EXPECT_EQ(window.preview_name_var().get(), "No image selected");
    EXPECT_EQ(preview_canvas()->text(), "Add images first\nthen select one for preview");
    EXPECT_EQ(read_settings()["selected_files"], nlohmann::ordered_json::array());
}

// Each row shows its entry, with its full path as the tip, however the list came about.
void expect_rows_follow(const QListWidget* list, const std::vector<std::filesystem::path>& files) {
    // ASSERT leaves this helper but not the test that called it. It still has to come first,
    // because the loop indexes files by the rows of the list and a longer list would run past the
    // end.
    ASSERT_EQ(list->count(), static_cast<int>(files.size()));
    for (int i = 0; i < list->count(); ++i) {
        SCOPED_TRACE(i);
        const std::filesystem::path& file = files[static_cast<std::size_t>(i)];
        EXPECT_EQ(list->item(i)->text(), QString::fromStdString(file.filename().string()));
        EXPECT_EQ(list->item(i)->toolTip(), QString::fromStdString(file.string()));
    }
}

// After every change the rows are compared with selected_files(), since the list widget and the
// window's own list could drift apart.
TEST_F(WindowTest, RemovedAndClearedImagesCanBeAddedAgainAtTheEnd) {
    std::vector<std::filesystem::path> paths;
    QStringList files;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg", "5.jpg"}) {
        paths.push_back(home() / name);
        write_jpeg(paths.back(), 20, 20);
        files.append(QString::fromStdString(paths.back().string()));
    }
    ui::QuorvelApp& window = start();
    seams->files_to_open = files;
    window.select_images();
    file_listbox()->item(0)->setSelected(true);
    file_listbox()->item(2)->setSelected(true);
    window.remove_selected();

    // The dialog still answers with all five files. The three that stayed are skipped as
    // duplicates, and 1.jpg and 3.jpg go to the end, which gives 2, 4, 5, 1, 3.
    window.select_images();
    EXPECT_EQ(window.status_var().get(),
              "2 image(s) added. Choose a goal and press Convert Images.");
    EXPECT_EQ(window.selected_files(), (std::vector<std::filesystem::path>{
                                           paths[1], paths[3], paths[4], paths[0], paths[2]}));
    expect_rows_follow(file_listbox(), window.selected_files());

    // Clearing first makes row 4, now 3.jpg, the one selected row, whatever the adding has left
    // selected.
    file_listbox()->clearSelection();
    file_listbox()->item(4)->setSelected(true);
    window.remove_selected();
    // The same path twice in one answer must give one row. This also shows that duplicates are
    // looked for among the files of the current call.
    seams->files_to_open = {files[2], files[2]};
    window.select_images();
    expect_rows_follow(file_listbox(), window.selected_files());
    EXPECT_EQ(window.selected_files().back(), paths[2]);
    EXPECT_EQ(file_listbox()->count(), 5);

    // After clearing, no earlier path may still count as a duplicate, so all five come back in
    // their first order.
    window.clear_selection();
    seams->files_to_open = files;
    window.select_images();
    EXPECT_EQ(window.selected_files(), paths);
    expect_rows_follow(file_listbox(), paths);
}

// Exercises the time between start() and the return of the stored list: a save, an addition and a
// new start each happen while the check may still be running.
TEST_F(WindowTest, TheStoredListIsCheckedOffTheUiThreadAndNothingDoneMeanwhileLosesIt) {
    std::vector<std::string> stored_files;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        write_jpeg(home() / name, 20, 20);
        stored_files.push_back((home() / name).string());
    }
    write_jpeg(home() / "new.jpg", 20, 20);
    write_settings({{"selected_files", stored_files}, {"selected_index", 1}});

    // The window is ready at once, with a sign of the work under way.
    ui::QuorvelApp& window = start();
    // These checks must follow start() directly, without settle_list(), because they describe the
    // state before the list is back.
    EXPECT_TRUE(window.is_restoring());
    EXPECT_EQ(file_listbox()->count(), 0);
    EXPECT_EQ(file_count_label()->text(), "Reading the image list...");
    EXPECT_EQ(root->cursor().shape(), Qt::BusyCursor);

    // A change saved before the list is back writes the list too.
    window.quality_var().set("71");
    window.on_numeric_setting_changed();
    // No wait was needed: the save itself has brought the list in. Had it written the list as
    // shown at that moment, the three stored images would have been replaced by an empty array.
    EXPECT_FALSE(window.is_restoring());
    EXPECT_EQ(read_settings()["selected_files"].size(), 3u);
    EXPECT_EQ(read_settings()["quality"], "71");
    EXPECT_EQ(rows_of(file_listbox()), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(selected_rows_of(file_listbox()), std::vector<int>{1});
    EXPECT_EQ(root->cursor().shape(), Qt::ArrowCursor) << "the usual cursor is back";

    // Images added meanwhile follow the stored ones.
    start();
    // a.jpg is in the stored list but not yet in a row. It can be recognised as a duplicate when
    // the stored list is taken in before the new files, so one image counts as added.
    seams->files_to_open = {QString::fromStdString((home() / "new.jpg").string()),
                            QString::fromStdString(stored_files[0])};
    app->select_images();
    EXPECT_EQ(rows_of(file_listbox()), QStringList({"a.jpg", "b.jpg", "c.jpg", "new.jpg"}));
    EXPECT_EQ(app->status_var().get(), "1 image(s) added. Choose a goal and press Convert Images.");

    // A window closed while it checks goes away without waiting for the rest; one whose stored
    // files are all gone keeps the start-up status.
    write_settings({{"selected_files", {(home() / "gone.jpg").string()}}, {"quality", "80"}});
    start();
    // Replaces the window made just before, whose check of the missing file may still be under
    // way.
    start();
    settle_list();
    EXPECT_EQ(file_listbox()->count(), 0);
    EXPECT_EQ(file_count_label()->text(), "No images selected");
    // With no image left to restore, the status speaks of the settings and doesn't claim any
    // restored images.
    EXPECT_EQ(app->status_var().get(),
              "Ready. Your previous settings were restored automatically.");
}

// Seams records the folder in which each dialog opens, so a cancelled dialog is enough to see
// which folder is remembered. Both dialogs share a single remembered folder.
TEST_F(WindowTest, TheAddAndImportDialogsOpenInTheFolderUsedLast) {
    const std::filesystem::path shoot = home() / "shoot";
    const std::filesystem::path other = home() / "other";
    const std::filesystem::path dropped = home() / "dropped";
    for (const std::filesystem::path& folder : {shoot, other, dropped}) {
        std::filesystem::create_directories(folder);
        write_jpeg(folder / "x.jpg", 20, 20);
    }
    const QString home_text = QString::fromStdString(home().string());
    ui::QuorvelApp& window = start();
    // Neither dialog has an answer prepared, so both are cancelled. They open in home() because no
    // folder has been used yet.
    window.select_images();
    window.select_folder();
    EXPECT_EQ(seams->open_starts, QStringList({home_text}));
    EXPECT_EQ(seams->folder_starts, QStringList({home_text}));

    // Cancelled dialogs leave it; a file added from a folder, or an imported folder, sets it.
    seams->files_to_open = {QString::fromStdString((shoot / "x.jpg").string())};
    window.select_images();
    seams->files_to_open.clear();
    window.select_images();
    window.select_folder();
    EXPECT_EQ(seams->open_starts.last(), QString::fromStdString(shoot.string()));
    EXPECT_EQ(seams->folder_starts.last(), QString::fromStdString(shoot.string()));
    seams->folder_to_choose = QString::fromStdString(other.string());
    window.select_folder();
    // The dropped folder adds its image, yet the remembered folder stays the one imported through
    // the dialog just before.
    window.add_dropped_paths({dropped});
    EXPECT_EQ(read_settings()["last_image_folder"], other.string()) << "a drop is no dialog";
    seams->folder_to_choose.clear();
    window.select_images();
    EXPECT_EQ(seams->open_starts.last(), QString::fromStdString(other.string()));

    // Remembered from one start to the next, while the folder is there.
    start();
    // The new window has had no dialog of its own, so this start folder can come only from the
    // settings file.
    app->select_folder();
    EXPECT_EQ(seams->folder_starts.last(), QString::fromStdString(other.string()));
    // The folder vanishes while the window is open. The next dialog must notice that and fall back
    // to home(), without another start.
    std::filesystem::remove_all(other);
    app->select_images();
    EXPECT_EQ(seams->open_starts.last(), home_text);
}

// The key is sent once to a text field and once to the list. In the field it belongs to the
// editing of the text and must leave both rows in place.
TEST_F(WindowTest, DeleteKeyRemovesOnlyWhileTheListHasTheFocus) {
    write_jpeg(home() / "a.jpg", 20, 20);
    write_jpeg(home() / "b.jpg", 20, 20);
    ui::QuorvelApp& window = start();
    seams->files_to_open = {QString::fromStdString((home() / "a.jpg").string()),
                            QString::fromStdString((home() / "b.jpg").string())};
    window.select_images();
    root->show();
    QApplication::processEvents();

    auto* output_entry = widget<QLineEdit>("output_entry");
    output_entry->setFocus();
    QTest::keyClick(output_entry, Qt::Key_Delete);
    EXPECT_EQ(file_listbox()->count(), 2);

    file_listbox()->setFocus();
    // Adding the images has selected row 0, so a.jpg is the one removed.
    QTest::keyClick(file_listbox(), Qt::Key_Delete);
    EXPECT_EQ(rows_of(file_listbox()), QStringList({"b.jpg"}));
    EXPECT_EQ(window.status_var().get(), "1 image removed from the selection.");
}

TEST_F(WindowTest, UserSelectionPreviewsTheTopmostRowAndSaves) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        write_jpeg(home() / name, 20, 20);
        seams->files_to_open.append(QString::fromStdString((home() / name).string()));
    }
    ui::QuorvelApp& window = start();
    window.select_images();
    // The rows are clicked at their positions on screen, so the window must be shown and laid out
    // before the rectangles are asked for.
    root->show();
    QApplication::processEvents();

    // visualItemRect() gives viewport coordinates, which is why the clicks go to the viewport and
    // not to the list itself.
    const QRect third = file_listbox()->visualItemRect(file_listbox()->item(2));
    QTest::mouseClick(file_listbox()->viewport(), Qt::LeftButton, {}, third.center());
    EXPECT_EQ(window.preview_name_var().get(), "c.jpg");
    EXPECT_EQ(window.filename_example_var().get(), "Next output: c_prepared.jpg");
    EXPECT_EQ(read_settings()["selected_index"], 2);

    const QRect second = file_listbox()->visualItemRect(file_listbox()->item(1));
    QTest::mouseClick(file_listbox()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      second.center());
    // The Ctrl click adds row 1 to row 2. With both selected the preview takes the upper one,
    // b.jpg.
    EXPECT_EQ(selected_rows_of(file_listbox()), std::vector<int>({1, 2}));
    EXPECT_EQ(window.preview_name_var().get(), "b.jpg");

    // During a batch the preview stays on the image being processed.
    api().set_converting(true);
    const QRect first = file_listbox()->visualItemRect(file_listbox()->item(0));
    // Outside a batch this click would bring up a.jpg. The name must stay on b.jpg while the
    // converting flag is set.
    QTest::mouseClick(file_listbox()->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(window.preview_name_var().get(), "b.jpg");
}

// What is dropped decides the status: files alone use the text of the Add button, a folder alone
// that of the folder import, and a mixture the text of the Add button with a common count.
TEST_F(WindowTest, DroppedFilesAndFoldersFollowTheButtonsRules) {
    const std::filesystem::path folder = home() / "drop";
    std::filesystem::create_directories(folder);
    write_jpeg(folder / "x.jpg", 20, 20);
    write_jpeg(home() / "y.jpg", 20, 20);
    ui::QuorvelApp& window = start();

    window.add_dropped_paths({home() / "y.jpg"});
    EXPECT_EQ(window.status_var().get(),
              "1 image(s) added. Choose a goal and press Convert Images.");
    window.add_dropped_paths({folder});
    EXPECT_EQ(window.status_var().get(),
              "1 image(s) imported from folder: drop. Photos are now shown in the app list and "
              "preview.");
    EXPECT_EQ(rows_of(file_listbox()), QStringList({"y.jpg", "x.jpg"}));
    // Files and a folder at once: one status for all they added.
    write_jpeg(folder / "z.jpg", 20, 20);
    write_jpeg(home() / "w.jpg", 20, 20);
    // x.jpg in the folder is already listed, so the two images added are w.jpg and z.jpg.
    window.add_dropped_paths({home() / "w.jpg", folder});
    EXPECT_EQ(window.status_var().get(),
              "2 image(s) added. Choose a goal and press Convert Images.");
}

// Unlike a dialog's answer, these paths may name anything. The text file and the missing image are
// left out without a message, and the folder takes its turn among the files.
TEST_F(WindowTest, PathsFromOutsideAreAddedInTheirOrderByTheRulesOfADropAndMissingOnesLeftOut) {
    const std::filesystem::path folder = home() / "Shoot";
    std::filesystem::create_directories(folder);
    write_jpeg(folder / "x.jpg", 20, 20);
    write_jpeg(home() / "y.jpg", 20, 20);
    write_bytes(home() / "notes.txt", "not a photo");
    ui::QuorvelApp& window = start();

    // The status counts what was added, from the files and the folder together.
    window.open_paths({home() / "y.jpg", home() / "notes.txt", folder, home() / "gone.jpg"});
    EXPECT_EQ(rows_of(file_listbox()), QStringList({"y.jpg", "x.jpg"}));
    EXPECT_EQ(window.status_var().get(),
              "2 image(s) added. Choose a goal and press Convert Images.");
    // The list is emptied so that the same files can be given again in the reverse order, now with
    // the folder first.
    window.clear_selection();
    window.open_paths({folder, home() / "y.jpg"});
    EXPECT_EQ(rows_of(file_listbox()), QStringList({"x.jpg", "y.jpg"})) << "in the order given";
    EXPECT_EQ(window.status_var().get(),
              "2 image(s) added. Choose a goal and press Convert Images.");
    window.open_paths({folder});
    EXPECT_EQ(window.status_var().get(),
              "All supported images from this folder were already selected.");
    EXPECT_EQ(read_settings()["selected_files"].size(), 2u);
    EXPECT_TRUE(seams->open_titles.isEmpty()) << "no dialog";

    // Kept for comparison, since a call in which no path exists must leave the status exactly as
    // it was.
    const QString status = window.status_var().get();
    window.open_paths({home() / "gone.jpg"});
    EXPECT_EQ(window.status_var().get(), status) << "nothing that exists, nothing done";
    EXPECT_EQ(file_listbox()->count(), 2);
}

// The variables and the widgets are bound in both directions. Setting a variable must update the
// widget without looking like a user's choice, and typing must reach the variable.
TEST_F(WindowTest, ProgramChangesRaiseNoEventsAndUserEditsReachTheVariables) {
    ui::QuorvelApp& window = start();
    auto* format_box = widget<QComboBox>("format_box");
    int picks = 0;
    // Qt emits activated when a user picks an entry but not when the program changes the current
    // one, so the counter must stay at 0 while the shown text changes.
    QObject::connect(format_box, &QComboBox::activated, [&picks] { ++picks; });
    window.output_format_var().set("WEBP");
    EXPECT_EQ(format_box->currentText(), "WEBP");
    EXPECT_EQ(picks, 0);

    auto* output_entry = widget<QLineEdit>("output_entry");
    root->show();
    output_entry->setFocus();
    // Everything is selected so that the typed text replaces the default folder instead of being
    // added to it.
    output_entry->selectAll();
    QTest::keyClicks(output_entry, "/tmp/out");
    EXPECT_EQ(window.output_folder_var().get(), "/tmp/out");

    auto* width_entry = widget<ui::TextSpinBox>("width_entry");
    width_entry->setFocus();
    width_entry->selectAll();
    QTest::keyClicks(width_entry, "abc");
    EXPECT_EQ(window.max_width_var().get(), "abc") << "any typed text is kept";
}

// Keeps a scroll through the window from changing a setting that happens to lie under the pointer.
// Each control gets the same notch twice, first without the focus and then with it.
TEST_F(WindowTest, TheWheelChangesDropDownsAndNumbersOnlyWhenTheyHaveTheFocus) {
    ui::QuorvelApp& window = start();
    root->show();
    ASSERT_TRUE(activate(root.get()));
    // The file must exist before the loop, because last_write_time() throws for a missing file.
    api().save_settings();
    struct Case {
        const char* name;
        ui::TextVar* var;
        const char* turned;  // the value after one notch towards the end of the list or range
    };
    // One notch down moves a list to its next entry, for example from JPG to PNG, and lowers a
    // number by one step, for example the width from 1600 to 1500.
    const Case cases[] = {
        {"preset_box", &window.preset_var(), "Square Listing"},
        {"format_box", &window.output_format_var(), "PNG"},
        {"target_box", &window.target_size_var(), "500 KB"},
        {"watermark_position_box", &window.watermark_position_var(), "Bottom left"},
        {"watermark_size_box", &window.watermark_size_var(), "Large"},
        {"width_entry", &window.max_width_var(), "1500"},
        {"quality_entry", &window.quality_var(), "89"},
    };
    const auto turn_wheel = [](QWidget* control) {
        const QPointF inside(control->width() / 2.0, control->height() / 2.0);
        // Qt counts wheel angles in eighths of a degree, so 120 is one usual notch of 15 degrees.
        // The minus sign turns the wheel towards the user.
        QWheelEvent notch(inside, control->mapToGlobal(inside), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent() delivers before it returns, so the event may live on the stack and its
        // accepted state can be read straight away. An event that isn't accepted is left for the
        // parents, which lets the window scroll.
        QApplication::sendEvent(control, &notch);
        return notch.isAccepted();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* control = widget<QWidget>(c.name);
        ASSERT_NE(control, nullptr);
        // StrongFocus takes the focus by Tab and by click. WheelFocus would also take it by the
        // wheel, and the first notch would then already count as focused.
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus);
        // The focus is put elsewhere on purpose, so the first notch reaches a control that doesn't
        // have it.
        file_listbox()->setFocus();
        const QString before = c.var->get();
        // An unchanged write time shows that the ignored notch caused no save, not even one with
        // the same values.
        const auto saved = std::filesystem::last_write_time(settings_file());
        EXPECT_FALSE(turn_wheel(control)) << "left to the window";
        EXPECT_EQ(c.var->get(), before);
        EXPECT_EQ(std::filesystem::last_write_time(settings_file()), saved);
        // For a drop-down the shown entry is compared too, since it could move while the variable
        // stays.
        if (auto* box = qobject_cast<QComboBox*>(control)) {
            EXPECT_EQ(box->currentText(), before);
        }

        control->setFocus();
        ASSERT_TRUE(control->hasFocus());
        EXPECT_TRUE(turn_wheel(control));
        EXPECT_EQ(c.var->get(), c.turned);
    }
}

// The names are checked in three groups: drop-downs by their caption, fields by their exact name,
// and all remaining controls just for having one.
TEST_F(WindowTest, EveryControlIsNamedForAssistiveTechnology) {
    start();
    root->show();
    // Asks Qt's accessibility interface, so the result is what a screen reader would be told,
    // including names that Qt derives from a control's text.
    const auto name_of = [](QObject* object) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
        return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("<none>");
    };
    EXPECT_EQ(name_of(root.get()), "Quorvel 0.7.27");
    // Each read-only drop-down carries its caption as its name, whichever entry is chosen.
    for (const auto& [name, caption] :
         std::vector<std::pair<const char*, const char*>>{{"preset_box", "Goal"},
                                                          {"format_box", "Format"},
                                                          {"target_box", "Target size"},
                                                          {"watermark_position_box", "Position"},
                                                          {"watermark_size_box", "Size"}}) {
        SCOPED_TRACE(name);
        // Reads the name given to the widget itself, so the chosen entry can't pass for the
        // caption.
        EXPECT_EQ(widget<QWidget>(name)->accessibleName(), QString::fromUtf8(caption));
    }
    const std::vector<std::pair<const char*, const char*>> captions = {
        {"width_entry", "Max width px (300-6000)"},
        {"quality_entry", "Quality (40-95)"},
        {"custom_target_entry", "Custom KB (50-10000)"},
        {"output_entry", "Output folder"},
        {"prefix_entry", "File name prefix"},
        {"watermark_entry", "Watermark text"},
        {"file_listbox", "Selected images"},
        {"preview_canvas", "Preview"},
    };
    for (const auto& [name, caption] : captions) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name_of(widget<QWidget>(name)), QString::fromUtf8(caption));
    }
    // Every other control has a name of its own: its text, or one given to it.
    for (QWidget* control : root->findChildren<QWidget*>()) {
        // Picks the kinds of control a user meets. The line edits inside combo boxes and spin
        // boxes are skipped, because the control around them carries the name.
        const bool named_kind =
            qobject_cast<QLabel*>(control) || qobject_cast<QAbstractButton*>(control) ||
            qobject_cast<QComboBox*>(control) || qobject_cast<QAbstractSpinBox*>(control) ||
            qobject_cast<QProgressBar*>(control) || qobject_cast<QScrollBar*>(control) ||
            (qobject_cast<QLineEdit*>(control) && !control->parentWidget()->inherits("QComboBox") &&
             !control->parentWidget()->inherits("QAbstractSpinBox"));
        const auto* label = qobject_cast<QLabel*>(control);
        // Controls that stay hidden even with the window shown and labels without text have
        // nothing to announce.
        if (!named_kind || !control->isVisibleTo(root.get()) ||
            (label && label->text().isEmpty())) {
            continue;
        }
        SCOPED_TRACE(control->objectName().toStdString() + " " +
                     control->metaObject()->className());
        // Trimmed first, so a name made of blanks counts as no name.
        EXPECT_FALSE(name_of(control).trimmed().isEmpty());
    }
}

// Free text may stand in the field until a step is taken; the step then turns it into a number
// within 300 to 6000.
TEST_F(WindowTest, SpinBoxesStepWithinTheirRange) {
    ui::QuorvelApp& window = start();
    auto* width_entry = widget<ui::TextSpinBox>("width_entry");
    struct Case {
        const char* shown;
        int steps;
        const char* result;
    };
    // One step is 100, added before the range is applied: 5950 gives 6050 and is cut to 6000, 350
    // gives 250 and is raised to 300, and 99999 gives 99899 and is cut to 6000 rather than landing
    // on 5900. Text that is no number goes to the lower end, so "abc" gives 300 and not 400.
    // Blanks around a number don't matter.
    const std::vector<Case> cases = {
        {"1600", 1, "1700"}, {"1600", -2, "1400"},  {"5950", 1, "6000"}, {"6000", 1, "6000"},
        {"350", -1, "300"},  {"99999", -1, "6000"}, {"abc", 1, "300"},   {" 800 ", 1, "900"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        window.max_width_var().set(c.shown);
        // The text must show exactly as set, blanks and values outside the range included, before
        // the step changes it.
        EXPECT_EQ(width_entry->text_value(), c.shown);
        width_entry->stepBy(c.steps);
        EXPECT_EQ(window.max_width_var().get(), c.result);
    }
    // validate() takes both arguments by reference, so they need variables of their own. Any text
    // must be Acceptable, since a spin box refuses keystrokes that its validation rejects.
    QString anything = QStringLiteral("12,5 x");
    int position = 0;
    EXPECT_EQ(width_entry->validate(anything, position), QValidator::Acceptable);
}

}  // namespace
}  // namespace quorvel::testing
