// The window's frame, built in the order in which its parts stand: the header band and the
// main frame, which scroll together in a short window, and the actions below them.

#include <functional>

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "settings/catalogue.h"
#include "ui/accessibility/accessibility.h"
#include "ui/text/qt_text.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/return_presses_button.h"
#include "ui/widgets/scrolling_panel.h"
#include "ui/widgets/themed_button.h"
#include "ui/widgets/vertical_gap.h"
#include "ui/widgets/wheel_needs_focus.h"
#include "ui/window/layout_pieces.h"
#include "ui/window/quorvel_app.h"
#include "ui/window/window_build.h"

namespace quorvel::ui {

// Builds in three stages: the frames and their columns, then the controls inside them, then the
// passes over all controls of a kind. `build` carries the columns and controls from one stage to
// the next. The later passes find controls by searching root_, so a control made after them, or
// not yet placed under root_, would miss its wheel, focus and Return handling.
void QuorvelApp::build_interface() {
    Build build;
    auto* window_column = new QVBoxLayout(root_);
    window_column->setContentsMargins(0, 0, 0, 0);
    window_column->setSpacing(0);
    auto* panel_content = new QWidget;
    panel_content->setObjectName(QStringLiteral("panel_content"));
    build.panel_column = new QVBoxLayout(panel_content);
    build.panel_column->setContentsMargins(0, 0, 0, 0);
    build.panel_column->setSpacing(0);
    auto* panel = new ScrollingPanel(panel_content);
    panel->setObjectName(QStringLiteral("window_panel"));
    build.panel_view = panel->viewport();
    // The stretch of 1 gives the panel all spare height, while the actions frame added later
    // without stretch keeps its own height below it.
    window_column->addWidget(panel, 1);
    build_header(build);

    // Main frame: toolbar, help row, workspace and settings, one below the other; the actions
    // below them in a frame of their own.
    QFrame* main_frame = frame("main_frame", "app");
    build.main_column = new QVBoxLayout(main_frame);
    build.main_column->setContentsMargins(18, 0, 18, 0);
    build.main_column->setSpacing(0);
    build.main_column->addItem(vertical_gap(16));
    build.panel_column->addWidget(main_frame, 1);
    QFrame* actions_frame = frame("actions_frame", "app");
    build.actions_column = new QVBoxLayout(actions_frame);
    build.actions_column->setContentsMargins(18, 0, 18, 0);
    build.actions_column->setSpacing(0);
    window_column->addWidget(actions_frame);
    // The actions frame is still empty here, so the measuring is put off until its contents are in
    // place.
    build.once_placed.push_back([panel, actions_frame] { panel->keep_below(actions_frame); });

    // These calls need the columns stored in `build` above, and they must all come before the
    // passes below.
    build_actions(build);
    build_lists(build);
    build_settings_grid(build);
    build_footer(build);

    // The buttons get their size from the font before anything is measured; the other way round,
    // the measurements would rest on sizes that still change.
    for (ThemedButton* themed : root_->findChildren<ThemedButton*>()) {
        themed->fit_to_font();
    }
    for (const std::function<void()>& measure : build.once_placed) {
        measure();
    }

    // This copies the title as it is now, so the title must be set before this method runs, and a
    // later change does not reach the accessible name.
    root_->setAccessibleName(root_->windowTitle());
    set_accessible_role(root_, QAccessible::Window);
    // The search goes through all levels below root_, so boxes deep inside cells and cards are
    // found too.
    for (QComboBox* box : root_->findChildren<QComboBox*>()) {
        take_wheel_only_with_focus(box);
        add_focus_ring(box);
    }
    for (QAbstractSpinBox* spin : root_->findChildren<QAbstractSpinBox*>()) {
        take_wheel_only_with_focus(spin);
        add_focus_ring(spin);
    }
    // The output field is neither a combo box nor a spin box, so the loops above pass it by. One
    // of the build steps must have set it by now.
    add_focus_ring(build.output_entry);
    for (QPushButton* push : root_->findChildren<QPushButton*>()) {
        press_on_return(push);
    }
    // Connecting comes last, so that every control it may refer to exists and the building itself
    // sets off no handler connected here.
    connect_controls(build);
    bind_shortcuts(build);
    // The first thing to do is to add photos.
    build.select_button->setFocus(Qt::OtherFocusReason);
}

// Runs before the main frame is added, which puts the header at the top of the scrolling column.
void QuorvelApp::build_header(Build& build) {
    QFrame* header = frame("header", nullptr);
    header->setFixedHeight(82);
    auto* header_layout = new QHBoxLayout(header);
    header_layout->setContentsMargins(24, 0, 0, 0);
    header_layout->setSpacing(0);
    QFrame* header_left = frame("header_left", nullptr);
    auto* header_left_layout = new QVBoxLayout(header_left);
    header_left_layout->setContentsMargins(0, 14, 0, 0);
    header_left_layout->setSpacing(0);
    auto* title = new QLabel(QStringLiteral("Quorvel"));
    title->setObjectName(QStringLiteral("header_title"));
    auto* subtitle = new QLabel(
        QStringLiteral("Prepare product photos, web images and everyday photos.  •  Version ") +
        to_qstring(settings::APP_VERSION));
    subtitle->setObjectName(QStringLiteral("header_subtitle"));
    header_left_layout->addWidget(title, 0, Qt::AlignLeft);
    header_left_layout->addSpacing(1);
    header_left_layout->addWidget(subtitle, 0, Qt::AlignLeft);
    // The stretch takes the height left over, so title and subtitle stay together at the top, 14
    // pixels down, instead of spreading over the band.
    header_left_layout->addStretch(1);
    header_layout->addWidget(header_left);
    // The spare width goes between the titles and the badge, which pushes the badge and the About
    // button to the right edge.
    header_layout->addStretch(1);
    auto* privacy_badge = new QLabel(QStringLiteral("OFFLINE  •  PHOTOS STAY ON THIS PC"));
    privacy_badge->setObjectName(QStringLiteral("privacy_badge"));
    header_layout->addWidget(privacy_badge, 0, Qt::AlignVCenter);
    header_layout->addSpacing(8);
    auto* about_button = new QPushButton(QStringLiteral("About"));
    about_button->setObjectName(QStringLiteral("about_button"));
    about_button->setCursor(Qt::PointingHandCursor);
    about_button->setFlat(true);
    // In a dialog, an auto-default button can answer Return pressed in another field; this one is
    // not to do so.
    about_button->setAutoDefault(false);
    build.about_button = build.clicks_to(about_button, &QuorvelApp::show_about);
    header_layout->addWidget(about_button, 0, Qt::AlignVCenter);
    header_layout->addSpacing(24);
    // The header has no parent until this line. Adding it to the column hands it and its contents
    // to the panel, which then owns them.
    build.panel_column->addWidget(header);
}

}  // namespace quorvel::ui
