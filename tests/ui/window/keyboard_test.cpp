// The window worked from the keyboard alone: where the focus starts and where it goes back to,
// the keys that press the focused button, and the shortcuts.

#include <filesystem>
#include <vector>

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include "ui/support/batch_helpers.h"
#include "ui/support/window_fixture.h"

namespace quorvel::testing {
namespace {

// Drives the shown window with synthetic key presses and judges each press by what it led to: the
// dialog and message titles recorded in seams, the selected files or the focused widget. A test
// calls start_shown first, then puts the focus on a control, empties the records with
// forget_asked, sends one key and compares asked with the one title it expects. A press that must
// do nothing is seen as an empty list.
class KeyboardTest : public WindowTest {
  protected:
    // QApplication::focusWidget() is null while none of the application's windows is active, so
    // the window is shown and activated before a test looks at the focus. The check is an EXPECT
    // because ASSERT_TRUE cannot be used in a function that returns a value.
    ui::QuorvelApp& start_shown() {
        ui::QuorvelApp& window = start();
        root->show();
        EXPECT_TRUE(activate(root.get()));
        return window;
    }

    // Has to run before each key press: a title left from the last case would end the next wait at
    // once and make the comparison with a single title fail.
    void forget_asked() {
        seams->open_titles.clear();
        seams->folder_titles.clear();
        seams->messages.clear();
    }
    // Titles of the dialogs and message boxes asked for since forget_asked.
    QStringList asked() const {
        // The order is by kind, not by time: file dialogs, folder dialogs, then message boxes.
        QStringList titles = seams->open_titles + seams->folder_titles;
        for (const Message& message : seams->messages) {
            titles.append(message.title);
        }
        return titles;
    }
};

TEST_F(KeyboardTest, TheFocusStartsOnAddImages) {
    start_shown();
    EXPECT_EQ(QApplication::focusWidget(), widget<QWidget>("select_button"));
}

TEST_F(KeyboardTest, ReturnAndEnterPressTheFocusedButton) {
    start_shown();
    struct Case {
        const char* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* asked;
    };
    // Qt has separate codes for the main Return key and the keypad's Enter, and the latter comes
    // with KeypadModifier. No images have been added, so Convert answers with a message box
    // instead of a batch.
    const std::vector<Case> cases = {
        {"select_button", Qt::Key_Return, Qt::NoModifier, "Add images"},
        {"folder_button", Qt::Key_Enter, Qt::KeypadModifier, "Import whole folder"},
        {"about_button", Qt::Key_Return, Qt::NoModifier, "About Quorvel"},
        {"convert_button", Qt::Key_Enter, Qt::KeypadModifier, "No images selected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        auto* button = widget<QPushButton>(c.button);
        button->setFocus(Qt::TabFocusReason);
        forget_asked();
        QTest::keyClick(button, c.key, c.modifiers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !asked().isEmpty(); }, 2000));
        EXPECT_EQ(asked(), QStringList{c.asked});
    }
    // Shift or Alt with Return is not a press.
    auto* select = widget<QPushButton>("select_button");
    select->setFocus(Qt::TabFocusReason);
    forget_asked();
    QTest::keyClick(select, Qt::Key_Return, Qt::ShiftModifier);
    // Nothing signals that a press was ignored, so events run for a fixed 300 ms to let a late
    // title arrive before the list is checked.
    QTest::qWait(300);
    EXPECT_TRUE(asked().isEmpty());
}

TEST_F(KeyboardTest, ShortcutsReachTheirActionsFromAnyControl) {
    start_shown();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* asked;
    };
    const std::vector<Case> cases = {
        {Qt::Key_O, Qt::ControlModifier, "Add images"},
        {Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier, "Import whole folder"},
        {Qt::Key_Return, Qt::ControlModifier, "No images selected"},
        {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, "No images selected"},
        {Qt::Key_F1, Qt::NoModifier, "About Quorvel"},
    };
    // Three starting controls with five key presses each, so 15 presses in one window.
    for (const char* from : {"prefix_entry", "width_entry", "file_listbox"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(from) + " " + c.asked);
            QWidget* control = widget<QWidget>(from);
            control->setFocus(Qt::TabFocusReason);
            forget_asked();
            // The key goes to whichever widget really holds the focus, which for a composite
            // control can be an inner part rather than the control itself.
            QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !asked().isEmpty(); }, 2000));
            EXPECT_EQ(asked(), QStringList{c.asked});
        }
    }
    EXPECT_EQ(widget<QPushButton>("select_button")->toolTip(), "Add Images (Ctrl+O)");
    EXPECT_EQ(widget<QPushButton>("convert_button")->toolTip(), "Convert Images (Ctrl+Return)");
}

TEST_F(KeyboardTest, DeleteRemovesImagesOnlyFromWithinTheList) {
    ui::QuorvelApp& window = start_shown();
    const std::filesystem::path photo = home() / "photo.jpg";
    write_jpeg(photo, 40, 30);
    window.add_dropped_paths({photo});
    for (const char* name : {"remove_button", "preset_box"}) {
        SCOPED_TRACE(name);
        widget<QWidget>(name)->setFocus(Qt::TabFocusReason);
        // The photo has to survive both presses, as the last step removes it from the list.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Delete);
        EXPECT_EQ(window.selected_files().size(), 1u);
    }
    file_listbox()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(file_listbox(), Qt::Key_Delete);
    EXPECT_TRUE(window.selected_files().empty());
}

TEST_F(KeyboardTest, AfterABatchTheFocusGoesBackWhereItWas) {
    ui::QuorvelApp& window = start_shown();
    const TempDir output;
    window.output_folder_var().set(QString::fromStdString(output.path().string()));
    const std::filesystem::path photo = home() / "photo.jpg";
    write_jpeg(photo, 60, 40);
    window.add_dropped_paths({photo});
    // Every control that takes the focus on the way, each of which a screen reader reads out:
    // Stop in Convert's place, and the control again, nothing else.
    QStringList passed;
    QObject::connect(qApp, &QApplication::focusChanged, &window, [&passed](QWidget*, QWidget* now) {
        // The signal also comes with a null widget when the focus leaves without a new holder;
        // there is no name to record then.
        if (now) {
            passed.append(now->objectName());
        }
    });
    for (const char* from : {"convert_button", "file_listbox", "quality_entry"}) {
        SCOPED_TRACE(from);
        QWidget* control = widget<QWidget>(from);
        control->setFocus(Qt::TabFocusReason);
        // Setting the focus above can emit focusChanged itself, so the list is emptied only after
        // it.
        passed.clear();
        // A finished batch and one not yet started both give is_converting() as false; the message
        // count tells them apart. With told at 1, a second message ends the wait.
        const std::size_t told = seams->messages.size();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
        // A batch of one small photo may be over before the first look.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window.is_converting() || seams->messages.size() > told; }, 2000));
        ASSERT_TRUE(wait_for_batch(window));
        EXPECT_EQ(QApplication::focusWidget(), control);
        EXPECT_EQ(seams->messages.back().title, "Conversion completed");
        // Only Convert loses its place to Stop, which makes two moves, there and back. The list
        // and the quality field keep the focus throughout, so even a brief detour through another
        // control fails.
        EXPECT_EQ(passed, control == widget<QWidget>("convert_button")
                              ? QStringList({"stop_button", "convert_button"})
                              : QStringList())
            << passed.join(QLatin1Char(' ')).toStdString();
    }
}

}  // namespace
}  // namespace quorvel::testing
