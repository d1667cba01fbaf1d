// What a batch is given beside the settings grid, worked from the window: further goals
// ticked in the menu beside the goal drop-down, from the keyboard and heard by assistive
// technology, the name pattern's dialog, and a batch of several goals with its summary.

#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ui/accessibility/accessibility.h"
#include "ui/support/batch_helpers.h"
#include "ui/support/window_fixture.h"
#include "ui/window/name_pattern_dialog.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// Adds a product folder's photos to the window fixture, and a way to work the goals menu, whose
// steps have to run while the menu is open.
class BatchGoalsTest : public WindowTest {
  protected:
    // The window shown and active, with photos of a product's folder listed.
    ui::QuorvelApp& start_with_photos(int count) {
        ui::QuorvelApp& window = start();
        root->show();
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this method has to
        // return a reference.
        EXPECT_TRUE(activate(root.get()));
        // The folder's name matters: a name pattern with {folder} puts it into the outputs, as in
        // B00EXAMPLE.MAIN.jpg.
        const fs::path folder = home() / "B00EXAMPLE";
        fs::create_directories(folder);
        std::vector<fs::path> photos;
        for (int i = 0; i < count; ++i) {
            photos.push_back(folder / ("photo" + std::to_string(i + 1) + ".jpg"));
            // Width and colour change with the index, so no two photos are alike. The first is 120
            // by 90, the size that the spoken prediction is compared with.
            write_jpeg(photos.back(), 120 + i, 90, {200, 40.0 + 30 * i, 40});
        }
        window.add_dropped_paths(photos);
        window.output_folder_var().set(ui::path_to_qstring(output()));
        return window;
    }
    fs::path output() const { return home() / "out"; }

    QPushButton* goals_button() const { return widget<QPushButton>("further_goals_button"); }
    QMenu* goals_menu() const { return goals_button()->menu(); }
    // Finds an entry by its object name, as the words shown can differ: the chosen goal is
    // announced with "(chosen)" behind its name. A missing entry is recorded as a failure and
    // gives null.
    QAction* entry(const char* name) const {
        for (QAction* action : goals_menu()->actions()) {
            if (action->objectName() == QLatin1String(name)) {
                return action;
            }
        }
        ADD_FAILURE() << "no entry " << name;
        return nullptr;
    }

    // Opens the menu from the keyboard and runs `while_open` in it; the menu runs its own
    // event loop until it closes, so the steps are queued before the key is pressed.
    // Qt 6.4 opens a button's menu inside the key press, in a loop of its own; later versions
    // open it once the press has been handled. Either way `while_open` runs once it is shown.
    void in_menu(const std::function<void()>& while_open) {
        // Shared by the timer's callback and the wait at the end, which may begin before or after
        // the steps have run.
        auto done = std::make_shared<bool>(false);
        QTimer watch;
        // With no interval the timer fires whenever an event loop is otherwise idle, the menu's
        // own loop included.
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [this, &watch, while_open, done] {
            if (*done || !goals_menu()->isVisible()) {
                return;
            }
            *done = true;
            // The timer is stopped, and the flag set, before the steps run. The steps may process
            // events themselves, and the callback would otherwise start them a second time.
            watch.stop();
            while_open();
            // Closes the menu, which ends its loop and lets a key press that is still waiting
            // inside it return. An ASSERT that fails in the steps leaves just their lambda, so
            // this line is reached all the same.
            QTest::keyClick(goals_menu(), Qt::Key_Escape);
        });
        watch.start();
        QTest::keyClick(goals_button(), Qt::Key_Space);
        // Returns at once when the steps ran inside the key press; otherwise it handles events
        // until they have run, for ten seconds at the longest.
        EXPECT_TRUE(QTest::qWaitFor([&] { return *done; }, 10000)) << "the menu did not open";
    }
};

TEST_F(BatchGoalsTest, FurtherGoalsAreTickedFromTheKeyboardAndHeardAsTheyChange) {
    ui::QuorvelApp& window = start_with_photos(1);
    widget<QWidget>("preset_box")->setFocus(Qt::TabFocusReason);
    // Sent to the widget that has the focus, as a key from the keyboard would be, so the tab order
    // is what decides where it leads.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), goals_button())
        << "the goal's menu follows the goal, not "
        << QApplication::focusWidget()->objectName().toStdString() << " "
        << QApplication::focusWidget()->metaObject()->className();

    // The interface is kept and asked again after the ticks: its description has to follow the
    // menu's state without being fetched anew.
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(goals_button());
    EXPECT_EQ(button->role(), QAccessible::ButtonMenu);
    EXPECT_EQ(button->text(QAccessible::Name), "Further goals");
    EXPECT_EQ(button->text(QAccessible::Description), "None ticked");

    std::vector<int> ticks_heard;
    // Records which child of the menu each state change names, in the order heard. Changes of
    // other objects, such as the button, are left out.
    ui::set_accessibility_listener([&](QAccessibleEvent& event) {
        if (event.type() == QAccessible::StateChanged && event.object() == goals_menu()) {
            ticks_heard.push_back(event.child());
        }
    });
    in_menu([&] {
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(goals_menu());
        // The menu's accessible children are looked up by the index of their action, and the
        // events carry the same number, so both can be compared with place_of below.
        const int chosen =
            static_cast<int>(goals_menu()->actions().indexOf(entry("Marketplace Standard")));
        EXPECT_EQ(menu->child(chosen)->text(QAccessible::Name), "Marketplace Standard (chosen)");
        EXPECT_TRUE(menu->child(chosen)->state().checked);
        // The chosen goal is made in any case, so it is shown ticked but cannot be unticked here.
        EXPECT_TRUE(menu->child(chosen)->state().disabled);
        // Down to the entry after the chosen goal, then ticked with Space and Return: the
        // menu stays open for the next.
        goals_menu()->setActiveAction(entry("Marketplace Standard"));
        QTest::keyClick(goals_menu(), Qt::Key_Down);
        ASSERT_EQ(goals_menu()->activeAction(), entry("Square Listing"));
        QTest::keyClick(goals_menu(), Qt::Key_Space);
        goals_menu()->setActiveAction(entry("Amazon Main Image"));
        QTest::keyClick(goals_menu(), Qt::Key_Return);
        EXPECT_TRUE(goals_menu()->isVisible());
        const int amazon =
            static_cast<int>(goals_menu()->actions().indexOf(entry("Amazon Main Image")));
        EXPECT_TRUE(menu->child(amazon)->state().checked);
        EXPECT_EQ(menu->child(amazon)->role(), QAccessible::MenuItem);
        EXPECT_TRUE(menu->child(amazon)->state().checkable);
    });
    // The listener writes into a vector of this test, so it is taken away before that goes; the
    // second visit to the menu is not recorded either.
    ui::set_accessibility_listener({});
    const auto place_of = [this](const char* name) {
        return static_cast<int>(goals_menu()->actions().indexOf(entry(name)));
    };
    // One event for each tick and no more: a repeated announcement would be read out twice.
    EXPECT_EQ(ticks_heard,
              (std::vector<int>{place_of("Square Listing"), place_of("Amazon Main Image")}));
    EXPECT_EQ(window.further_goals(),
              (std::vector<std::string>{"Square Listing", "Amazon Main Image"}));
    EXPECT_EQ(goals_button()->text(), "+ 2 more goals");
    EXPECT_EQ(button->text(QAccessible::Description),
              "Also making Square Listing, Amazon Main Image");
    EXPECT_EQ(window.status_var().get(),
              "Also making Amazon Main Image. Each goal's outputs go into a folder of its own, "
              "named after the goal.");
    EXPECT_EQ(read_settings()["further_goals"],
              nlohmann::ordered_json::array({"Square Listing", "Amazon Main Image"}));

    // The outputs of the chosen goal go into its own folder now, where the next name is
    // looked for.
    fs::create_directories(output() / "Marketplace Standard");
    write_jpeg(output() / "Marketplace Standard" / "photo1_prepared.jpg", 10, 10);
    // The file was written without the window's knowledge, so the example is asked for again. It
    // finds photo1_prepared.jpg taken in the goal's folder and goes on to _2.
    api().update_filename_example();
    EXPECT_EQ(window.filename_example_var().get(), "Next output: photo1_prepared_2.jpg");

    // Space on a ticked entry takes the tick away, so two further goals become one. keep_original
    // sits in the same menu but is a setting, and must not be counted as a goal.
    in_menu([&] {
        goals_menu()->setActiveAction(entry("Square Listing"));
        QTest::keyClick(goals_menu(), Qt::Key_Space);
        goals_menu()->setActiveAction(entry("keep_original"));
        QTest::keyClick(goals_menu(), Qt::Key_Space);
    });
    EXPECT_EQ(window.further_goals(), std::vector<std::string>{"Amazon Main Image"});
    EXPECT_EQ(goals_button()->text(), "+ 1 more goal");
    EXPECT_TRUE(window.keep_original_when_smaller());
    EXPECT_EQ(read_settings()["keep_original_when_smaller"], true);
}

TEST_F(BatchGoalsTest, SeveralGoalsConvertIntoAFolderEachAndTheSummaryTellsEach) {
    ui::QuorvelApp& window = start_with_photos(2);
    window.tick_further_goal("WebP Optimized", true);
    // The line under the preview gives each goal's size, in the goals' order.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window.predicted_result_var().get().contains(QStringLiteral("...")); },
        30000));
    // The encoded sizes can differ between encoder builds, so their form is checked and not their
    // numbers. regex_match has to cover the whole text, so a goal too many or too few fails.
    const std::string size = "[0-9.]+ (B|KB)";
    EXPECT_TRUE(
        std::regex_match(window.predicted_result_var().get().toStdString(),
                         std::regex("Before: " + size + " · After: about " + size + ", " + size)))
        << window.predicted_result_var().get().toStdString();
    // Whole for a screen reader: each goal with its size, pixels and format.
    EXPECT_TRUE(std::regex_match(
        widget<QLabel>("predicted_result_label")->accessibleName().toStdString(),
        std::regex("Before: " + size + "\\. Marketplace Standard: about " + size +
                   ", 120 by 90, JPG\\. WebP Optimized: about " + size + ", 120 by 90, WEBP\\.")))
        << widget<QLabel>("predicted_result_label")->accessibleName().toStdString();

    QTest::mouseClick(convert_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for_batch(window));
    // Two photos for two goals make four files. Exactly two in each folder also means that no
    // report is put among them.
    EXPECT_EQ(files_in(output() / "Marketplace Standard").size(), 2u);
    EXPECT_EQ(files_in(output() / "WebP Optimized").size(), 2u);
    ASSERT_FALSE(seams->messages.empty());
    const Message& summary = seams->messages.back();
    EXPECT_EQ(summary.title, "Conversion completed");
    const QStringList lines = summary.text.split(QLatin1Char('\n'));
    // The checks below read up to the fifth line; what follows it is left open.
    ASSERT_GE(lines.size(), 5);
    // Photos are counted here, not files: four outputs are still 2 images.
    EXPECT_EQ(lines[0], "2 images saved successfully for 2 goals.");
    EXPECT_TRUE(lines[2].startsWith("Marketplace Standard: 2 saved. Before: "))
        << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("WebP Optimized: 2 saved. Before: ")) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].startsWith("Conversion time: "));
    EXPECT_TRUE(window.status_var().get().startsWith(
        "Done. 2 images saved successfully for 2 goals. Time: "));
}

TEST_F(BatchGoalsTest, ANamePatternIsRefusedAsItIsTypedAndTakenOnceItCanBeUsed) {
    ui::QuorvelApp& window = start_with_photos(2);
    // The dialog does not block: in_menu returns while it is open, so it can be worked with plain
    // steps from here on.
    in_menu([&] { entry("name_pattern")->trigger(); });
    auto* dialog = root->findChild<ui::NamePatternDialog*>("name_pattern_dialog");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // From here on this name hides the fixture's method entry(), so menu entries have to be
    // fetched before it.
    QLineEdit* entry = dialog->entry();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(entry)->text(QAccessible::Name),
              "Name pattern");

    QTest::keyClicks(entry, "{folder}/{variant}");
    EXPECT_EQ(dialog->problem_label()->text(),
              "The name pattern cannot hold \"/\": it separates folders.");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog->problem_label())->role(),
              QAccessible::Notification);
    // The refusal comes while typing: the reason is shown and the button is off before anything is
    // pressed.
    EXPECT_FALSE(dialog->use_button()->isEnabled());

    // Emptied first, as the keys would otherwise be added behind the refused pattern.
    entry->clear();
    QTest::keyClicks(entry, "{folder}.{variant}");
    EXPECT_EQ(dialog->problem_label()->text(), "");
    // {variant} gives MAIN to the first photo and PT01 to the second, which the batch below
    // confirms with its files.
    EXPECT_EQ(dialog->findChild<QLabel*>("name_pattern_example")->text(),
              "Next output: B00EXAMPLE.MAIN.jpg");
    ASSERT_TRUE(dialog->use_button()->isEnabled());
    QTest::mouseClick(dialog->use_button(), Qt::LeftButton);

    EXPECT_EQ(window.name_pattern(), "{folder}.{variant}");
    EXPECT_EQ(window.filename_example_var().get(), "Next output: B00EXAMPLE.MAIN.jpg");
    EXPECT_EQ(read_settings()["name_pattern"], "{folder}.{variant}");
    QTest::mouseClick(convert_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_for_batch(window));
    EXPECT_TRUE(fs::exists(output() / "B00EXAMPLE.MAIN.jpg"));
    EXPECT_TRUE(fs::exists(output() / "B00EXAMPLE.PT01.jpg"));

    // A pattern from the settings file that could not be typed is refused when converting.
    window.set_name_pattern("{folder}");
    QTest::mouseClick(convert_button(), Qt::LeftButton);
    // With {folder} alone both photos would be called B00EXAMPLE, so the batch is refused before
    // it starts.
    EXPECT_FALSE(window.is_converting());
    EXPECT_EQ(seams->messages.back().title, "Invalid setting");
    EXPECT_EQ(seams->messages.back().text,
              "The name pattern needs {name}, {n} or {variant}, so that each photo gets a name of "
              "its own.");
}

}  // namespace
}  // namespace quorvel::testing
