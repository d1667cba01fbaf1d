#include <QFrame>
#include <QGridLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QWidget>

#include "ui/accessibility/accessibility.h"
#include "ui/text/bindings.h"
#include "ui/widgets/styles.h"
#include "ui/widgets/vertical_gap.h"
#include "ui/widgets/wrap_label.h"
#include "ui/window/layout_pieces.h"
#include "ui/window/quorvel_app.h"
#include "ui/window/window_build.h"

namespace quorvel::ui {

namespace {

// The status line keeps room for a few words.
constexpr int STATUS_MINIMUM_CHARACTERS = 20;

}  // namespace

// The action card: the progress bar and the status line, and the buttons that open the results
// and convert.
void QuorvelApp::build_footer(Build& build) {
    QFrame* action_card = frame("action_card", "card");
    auto* action_grid = card_content<QGridLayout>(action_card, 14, 11);
    action_grid->setColumnStretch(0, 1);
    QFrame* status_area = frame("status_area", "card");
    build.status_area = status_area;
    // The status line is a notification within the status bar, which screen readers read out
    // each time it changes.
    set_accessible_role(status_area, QAccessible::StatusBar);
    status_area->setAccessibleName(QStringLiteral("Status"));
    QGridLayout* status_grid = grid_of(status_area);
    status_grid->setColumnStretch(0, 1);
    progress_bar_ = new QProgressBar;
    progress_bar_->setObjectName(QStringLiteral("progress_bar"));
    progress_bar_->setProperty(VARIANT, QStringLiteral("blue"));
    progress_bar_->setRange(0, 100);
    progress_bar_->setValue(0);
    progress_bar_->setTextVisible(false);
    progress_bar_->setAccessibleName(QStringLiteral("Conversion progress"));
    status_grid->addWidget(progress_bar_, 0, 0);
    // Always two lines high, so that nothing moves when a status takes its second line; a
    // longer one loses its middle.
    WrapLabel* status_label = wrap_label(QString(), "muted", "status_label", 2);
    // Read out by set_status.
    set_accessible_role(status_label, QAccessible::Notification);
    status_label->setMaximumWidth(720);
    bind_label(status_label, &status_var_);
    status_label_ = status_label;
    status_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    place(status_grid, status_label, 1, 0, {0, 6, 0, 0}, Sticky::EW);
    place(action_grid, status_area, 0, 0, {0, 0, 16, 0}, Sticky::EW);
    place(
        action_grid,
        build.clicks_to(button(QStringLiteral("Open Latest Report"), "quiet", "open_report_button"),
                        &QuorvelApp::open_latest_report),
        0, 1, {0, 0, 10, 0}, Sticky::E);
    place(
        action_grid,
        build.clicks_to(button(QStringLiteral("Open Output Folder"), "quiet", "open_folder_button"),
                        &QuorvelApp::open_output_folder),
        0, 2, {0, 0, 10, 0}, Sticky::E);
    convert_button_ =
        build.clicks_to(signed_button(QStringLiteral("Convert Images"), SignPlace::After,
                                      QStringLiteral("→"), QString(), "primary", "convert_button"),
                        &QuorvelApp::convert_images);
    stop_button_ = build.clicks_to(button(QStringLiteral("Stop"), "primary", "stop_button"),
                                   &QuorvelApp::stop_conversion);
    stop_button_->setAccessibleName(QStringLiteral("Stop"));
    // Stop stands in Convert's place while a batch runs; the place is as wide as Convert, so
    // nothing moves.
    auto* convert_place = new QWidget;
    convert_place->setObjectName(QStringLiteral("convert_place"));
    convert_place_ = new QStackedLayout(convert_place);
    convert_place_->setContentsMargins(0, 0, 0, 0);
    convert_place_->addWidget(convert_button_);
    convert_place_->addWidget(stop_button_);
    place(action_grid, convert_place, 0, 3, {}, Sticky::E);
    build.actions_column->addItem(vertical_gap(12));
    build.actions_column->addWidget(action_card);
    build.actions_column->addItem(vertical_gap(16));

    build.once_placed.push_back([status_label] {
        status_label->set_fixed_room(character_width(status_label, STATUS_MINIMUM_CHARACTERS));
    });
}

}  // namespace quorvel::ui
