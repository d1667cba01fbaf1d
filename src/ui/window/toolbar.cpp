/*
 * Builds two rows and appends them to the window's main column: a card with the image list's
 * buttons and the file count, then two lines of help. Rows stack in the order they are added, so
 * their place in the window depends on when build_actions is called. Clicks are connected through
 * the build object, which also keeps the two import buttons for use beyond this function.
 */
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/widgets/styles.h"
#include "ui/widgets/vertical_gap.h"
#include "ui/window/layout_pieces.h"
#include "ui/window/quorvel_app.h"
#include "ui/window/window_build.h"

namespace quorvel::ui {

// The toolbar with what can be done to the image list, and the help row below it.
void QuorvelApp::build_actions(Build& build) {
    QFrame* toolbar_card = frame("toolbar_card", "card");
    auto* toolbar = card_content<QHBoxLayout>(toolbar_card, 14, 11);
    build.select_button = build.clicks_to(
        signed_button(QStringLiteral("Add Images"), SignPlace::Before, QStringLiteral("＋"),
                      QStringLiteral("+"), "secondary", "select_button"),
        &QuorvelApp::select_images);
    toolbar->addWidget(build.select_button);
    toolbar->addSpacing(8);
    build.folder_button =
        build.clicks_to(signed_button(QStringLiteral("Import Whole Folder"), SignPlace::Before,
                                      QStringLiteral("▣"), QString(), "secondary", "folder_button"),
                        &QuorvelApp::select_folder);
    toolbar->addWidget(build.folder_button);
    toolbar->addSpacing(8);
    toolbar->addWidget(
        build.clicks_to(button(QStringLiteral("Remove Selected"), "quiet", "remove_button"),
                        &QuorvelApp::remove_selected));
    toolbar->addSpacing(8);
    toolbar->addWidget(build.clicks_to(button(QStringLiteral("Clear All"), "quiet", "clear_button"),
                                       &QuorvelApp::clear_selection));
    // The stretch takes the spare width and so pushes the count to the right end. In a narrow
    // window it can shrink to nothing, and the fixed 12 pixels still part the count from Clear
    // All.
    toolbar->addStretch(1);
    toolbar->addSpacing(12);
    // Kept in a member so that its text can be changed later; this wording suits the empty list at
    // the start.
    file_count_label_ = label(QStringLiteral("No images selected"), "toolbar", "file_count_label");
    toolbar->addWidget(file_count_label_);
    toolbar->addSpacing(4);
    build.main_column->addWidget(toolbar_card);
    build.main_column->addItem(vertical_gap(12));

    QFrame* help_row = frame("help_row", "app");
    QGridLayout* help_grid = grid_of(help_row);
    // Both help lines sit in column 0, which takes the full width, and Sticky::W holds them at its
    // left edge.
    help_grid->setColumnStretch(0, 1);
    // The accessible name below is a separate string, so a change to these steps has to be made
    // there too.
    QLabel* quick_start = label(QStringLiteral("Quick Start: Add images or import a whole folder "
                                               "→ choose a goal → Convert Images → Open Output "
                                               "Folder"),
                                "muted", "quick_start_label");
    // The arrows are read as words where they stand for "then".
    quick_start->setAccessibleName(
        QStringLiteral("Quick Start: Add images or import a whole folder, then choose a goal, "
                       "then Convert Images, then Open Output Folder"));
    place(help_grid, quick_start, 0, 0, {}, Sticky::W);
    // The pad's second number is the top, so 3 pixels part the tip from the line above.
    place(help_grid,
          label(QStringLiteral(
                    "Tip: Choose a folder first. Photos will appear in the app after import."),
                "muted", "tip_label"),
          1, 0, {0, 3, 0, 0}, Sticky::W);
    build.main_column->addWidget(help_row);
    build.main_column->addItem(vertical_gap(8));
}

}  // namespace quorvel::ui
