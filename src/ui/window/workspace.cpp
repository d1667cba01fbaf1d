#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QObject>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/preview/preview_canvas.h"
#include "ui/preview/preview_size.h"
#include "ui/preview/result_predictor.h"
#include "ui/text/bindings.h"
#include "ui/widgets/file_list_box.h"
#include "ui/widgets/list_scroll_bar.h"
#include "ui/widgets/shared_extra_layout.h"
#include "ui/widgets/styles.h"
#include "ui/widgets/vertical_gap.h"
#include "ui/widgets/wrap_label.h"
#include "ui/window/layout_pieces.h"
#include "ui/window/quorvel_app.h"
#include "ui/window/window_build.h"

namespace quorvel::ui {

// The workspace: the image list and the preview side by side.
void QuorvelApp::build_lists(Build& build) {
    QFrame* workspace = frame("workspace", "app");
    auto* workspace_layout = new SharedExtraLayout(workspace);

    QFrame* files_card = frame("files_card", "card");
    QGridLayout* files_grid = grid_of(files_card, {14, 14, 14, 14});
    files_grid->setColumnStretch(0, 1);
    files_grid->setRowStretch(2, 1);
    place(files_grid, label(QStringLiteral("Selected images"), "section"), 0, 0, {}, Sticky::W);
    place(files_grid,
          label(QStringLiteral("Add selected images, or import a whole folder at once."), "muted"),
          1, 0, {0, 2, 0, 10}, Sticky::W);
    QFrame* list_container = frame("list_container", nullptr);
    QGridLayout* list_grid = grid_of(list_container);
    list_grid->setColumnStretch(0, 1);
    list_grid->setRowStretch(0, 1);
    file_listbox_ = new FileListBox;
    file_listbox_->setObjectName(QStringLiteral("file_listbox"));
    file_listbox_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    file_listbox_->setFrameShape(QFrame::NoFrame);
    file_listbox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    file_listbox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    file_listbox_->setUniformItemSizes(true);
    auto* scrollbar = new QScrollBar(Qt::Vertical);
    scrollbar->setObjectName(QStringLiteral("scrollbar"));
    // Named by their card's title, as neither has a caption of its own.
    file_listbox_->setAccessibleName(QStringLiteral("Selected images"));
    scrollbar->setAccessibleName(QStringLiteral("Selected images"));
    // The list's own bar stays hidden and hands every change to the bar beside the list,
    // which scrolls the list in turn.
    auto* list_bar = new ListScrollBar(scrollbar);
    file_listbox_->setVerticalScrollBar(list_bar);
    QObject::connect(scrollbar, &QScrollBar::valueChanged, list_bar, &QScrollBar::setValue);
    list_grid->addWidget(file_listbox_, 0, 0);
    list_grid->addWidget(scrollbar, 0, 1);
    files_grid->addWidget(list_container, 2, 0);
    workspace_layout->addWidget(cell(files_card, {0, 0, 7, 0}, Sticky::NSEW));

    QFrame* preview_card = frame("preview_card", "card");
    QVBoxLayout* preview_layout = card_column(preview_card, 14, 14);
    preview_layout->addWidget(label(QStringLiteral("Preview"), "section"), 0, Qt::AlignLeft);
    preview_layout->addItem(vertical_gap(2));
    preview_layout->addWidget(
        label(QStringLiteral("Shows the selected goal before conversion."), "muted"), 0,
        Qt::AlignLeft);
    preview_layout->addItem(vertical_gap(10));
    QFrame* preview_holder = frame("preview_holder", nullptr);
    auto* holder_layout = new QVBoxLayout(preview_holder);
    holder_layout->setContentsMargins(0, 2, 0, 0);
    holder_layout->setSpacing(0);
    preview_canvas_ = new PreviewCanvas(PREVIEW_WIDTH, PREVIEW_HEIGHT);
    preview_canvas_->setObjectName(QStringLiteral("preview_canvas"));
    preview_canvas_->setAccessibleName(QStringLiteral("Preview"));
    holder_layout->addWidget(preview_canvas_, 0, Qt::AlignHCenter);
    preview_layout->addWidget(preview_holder);
    preview_layout->addItem(vertical_gap(10));
    // One line of at most 360 pixels, centred under the canvas, whatever the name: a long name
    // loses its middle and keeps its start and its extension.
    WrapLabel* preview_name_label = wrap_label(QString(), "card", "preview_name_label", 1);
    preview_name_label->setFont(ui_semibold_font(9));
    preview_name_label->setStyleSheet(ui_semibold_rule(9));
    preview_name_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    preview_name_label->setMaximumWidth(360);
    preview_name_label->setContentsMargins(0, 3, 0, 3);
    preview_name_label->set_fixed_room(PREVIEW_WIDTH);
    bind_label(preview_name_label, &preview_name_var_);
    // Under the name, what the photo becomes with the present settings: one line a point
    // smaller than the card's other muted texts, so that the longest sizes fit the canvas's
    // width and the window's default height still holds every card at its natural height.
    WrapLabel* predicted_result_label = wrap_label(QString(), "muted", "predicted_result_label", 1);
    predicted_result_label->setFont(ui_font(8));
    predicted_result_label->setStyleSheet(ui_font_rule(8));
    predicted_result_label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    predicted_result_label->setMaximumWidth(360);
    predicted_result_label->set_fixed_room(PREVIEW_WIDTH);
    bind_label(predicted_result_label, &predicted_result_var_);
    connect(&predicted_result_var_, &TextVar::changed, predicted_result_label,
            [predicted_result_label](const QString& text) {
                predicted_result_label->setAccessibleName(spoken_prediction_text(text));
            });
    for (QWidget* line : {static_cast<QWidget*>(preview_name_label),
                          static_cast<QWidget*>(predicted_result_label)}) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addStretch(1);
        row->addWidget(line, 1000);
        row->addStretch(1);
        preview_layout->addLayout(row);
    }
    preview_layout->addStretch(1);
    preview_layout->addItem(vertical_gap(14));
    workspace_layout->addWidget(cell(preview_card, {7, 0, 0, 0}, Sticky::NSEW));
    build.main_column->addWidget(workspace, 1);
    build.main_column->addItem(vertical_gap(12));

    draw_empty_preview();
}

}  // namespace quorvel::ui
