// The window's widgets in their places, built in the order in which they stand, and the
// handler of each control.

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QtGlobal>

#include "settings/catalogue.h"
#include "ui/accessibility/accessibility.h"
#include "ui/preview/preview_canvas.h"
#include "ui/preview/preview_size.h"
#include "ui/preview/result_predictor.h"
#include "ui/text/bindings.h"
#include "ui/text/elision.h"
#include "ui/text/qt_text.h"
#include "ui/widgets/char_combo_box.h"
#include "ui/widgets/control_hooks.h"
#include "ui/widgets/escape_key.h"
#include "ui/widgets/file_list_box.h"
#include "ui/widgets/focus_ring.h"
#include "ui/widgets/grid_fitter.h"
#include "ui/widgets/list_scroll_bar.h"
#include "ui/widgets/path_entry.h"
#include "ui/widgets/return_presses_button.h"
#include "ui/widgets/scrolling_panel.h"
#include "ui/widgets/shared_extra_layout.h"
#include "ui/widgets/styles.h"
#include "ui/widgets/text_spin_box.h"
#include "ui/widgets/themed_button.h"
#include "ui/widgets/vertical_gap.h"
#include "ui/widgets/wheel_needs_focus.h"
#include "ui/widgets/wrap_label.h"
#include "ui/window/quorvel_app.h"
#include "ui/window/setting_controls.h"

namespace quorvel::ui {

namespace {

// Wraps a widget with its own outer margins, which grid cells do not have. The margins above
// and below give way in a short window.
QWidget* cell(QWidget* child, Pad pad, Sticky sticky) {
    auto* wrapper = new QWidget;
    auto* column = new QVBoxLayout(wrapper);
    column->setContentsMargins(pad.left, 0, pad.right, 0);
    column->setSpacing(0);
    if (pad.top > 0) {
        column->addItem(vertical_gap(pad.top));
    }
    switch (sticky) {
        case Sticky::W:
            column->addWidget(child, 1, Qt::AlignLeft | Qt::AlignVCenter);
            break;
        case Sticky::SW:
            column->addWidget(child, 1, Qt::AlignLeft | Qt::AlignBottom);
            break;
        case Sticky::E:
            column->addWidget(child, 1, Qt::AlignRight | Qt::AlignVCenter);
            break;
        case Sticky::EW:
            column->addWidget(child, 1, Qt::AlignVCenter);
            break;
        case Sticky::NSEW:
            column->addWidget(child, 1);
            break;
    }
    if (pad.bottom > 0) {
        column->addItem(vertical_gap(pad.bottom));
    }
    return wrapper;
}

void place(QGridLayout* grid, QWidget* child, int row, int column, Pad pad, Sticky sticky,
           int column_span = 1) {
    grid->addWidget(cell(child, pad, sticky), row, column, 1, column_span);
}

// A card's column: its padding at the sides, and above and below as gaps that give way.
QVBoxLayout* card_column(QWidget* card, int horizontal, int vertical) {
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(horizontal, 0, horizontal, 0);
    column->setSpacing(0);
    column->addItem(vertical_gap(vertical));
    return column;
}

QGridLayout* grid_of(QWidget* parent, Pad padding = {}) {
    auto* grid = new QGridLayout(parent);
    grid->setContentsMargins(padding.left, padding.top, padding.right, padding.bottom);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    return grid;
}

QFrame* frame(const char* name, const char* variant) {
    auto* widget = new QFrame;
    widget->setObjectName(QString::fromLatin1(name));
    if (variant) {
        widget->setProperty(VARIANT, QString::fromLatin1(variant));
    }
    widget->setFrameShape(QFrame::NoFrame);
    // A panel, not a window of its own: screen readers take the nearest frame for the window.
    set_accessible_role(widget, QAccessible::Grouping);
    return widget;
}

WrapLabel* wrap_label(const QString& text, const char* variant, const char* name, int max_lines) {
    auto* widget = new WrapLabel(text, max_lines);
    widget->setProperty(VARIANT, QString::fromLatin1(variant));
    if (name) {
        widget->setObjectName(QString::fromLatin1(name));
    }
    return widget;
}

QLabel* label(const QString& text, const char* variant, const char* name = nullptr) {
    auto* widget = new QLabel(text);
    widget->setProperty(VARIANT, QString::fromLatin1(variant));
    if (name) {
        widget->setObjectName(QString::fromLatin1(name));
    }
    return widget;
}

QPushButton* button(const QString& text, const char* variant, const char* name, int characters = 11,
                    ButtonFit fit = ButtonFit::AtLeast) {
    auto* widget = new ThemedButton(text, characters, fit);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setProperty(VARIANT, QString::fromLatin1(variant));
    widget->setFocusPolicy(Qt::TabFocus);
    widget->setAutoDefault(false);
    return widget;
}

// A button whose words have a sign beside them where an installed font draws it (else the
// stand-in, else none). Screen readers read the words alone.
QPushButton* signed_button(const QString& words, SignPlace place, const QString& sign,
                           const QString& stand_in, const char* variant, const char* name) {
    const QFont font = ui_semibold_font(QLatin1String(variant) == "primary" ? 10 : 9);
    const auto drawable = [&font](const QString& text) {
        const QList<uint> characters = text.toUcs4();
        return std::all_of(characters.begin(), characters.end(),
                           [&font](uint character) { return draws_character(font, character); });
    };
    QPushButton* widget =
        button(signed_caption(words, place, sign, stand_in, drawable), variant, name);
    widget->setAccessibleName(words);
    return widget;
}

// Editable fields keep room for this many characters however narrow the window is.
constexpr int FIELD_MINIMUM_CHARACTERS = 8;

QComboBox* drop_down(const char* name, int characters, bool editable, const QStringList& items) {
    auto* box = new CharComboBox(characters, FIELD_MINIMUM_CHARACTERS);
    box->setObjectName(QString::fromLatin1(name));
    box->setProperty(VARIANT, QStringLiteral("modern"));
    box->setEditable(editable);
    if (editable) {
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setCompleter(nullptr);
    }
    box->addItems(items);
    box->setMaxVisibleItems(10);
    return box;
}

// The next-output example keeps room for a usual name on two lines (a name with no spaces
// breaks inside itself), the status line for a few words.
constexpr int EXAMPLE_MINIMUM_CHARACTERS = 22;
constexpr int STATUS_MINIMUM_CHARACTERS = 20;

constexpr int CAPTION_CLEARANCE = 8;

// The output folder field keeps room for this many average characters wherever the window
// allows (see also the preferred width in setting_controls.cpp).
constexpr int FOLDER_READABLE_CHARACTERS = 24;

// A card that holds one layout, without spacing of its own, between gaps that give way.
template <typename Inner>
Inner* card_content(QWidget* card, int horizontal, int vertical) {
    QVBoxLayout* column = card_column(card, horizontal, vertical);
    auto* inner = new Inner;
    inner->setSpacing(0);
    column->addLayout(inner);
    column->addItem(vertical_gap(vertical));
    return inner;
}

// The output folder field has room to show a folder readably wherever the window allows, and
// any room the other fields can spare besides. Where it is short of room, the captions that are
// wider than their fields break onto two lines (widest first), the space between the columns
// narrows to half, the watermark's Clear button to its text, the space to a quarter, the field
// makes do with less, and last the size rule's drop-down gives way to a narrow button.
// `view` shows the window's panel: as wide as the window, less a scroll bar where it scrolls.
void fit_settings_grid(QWidget* view, QLayout* panel_layout, QGridLayout* grid, QMargins outer,
                       QMargins inner, PathEntry* output_entry, QWidget* watermark_entry,
                       const std::vector<QPushButton*>& exact_buttons,
                       std::vector<WrapLabel*> captions,
                       const std::function<void(bool)>& size_rule_gives_way) {
    const int folder_floor = output_entry->width_for(FIELD_MINIMUM_CHARACTERS);
    const int folder_readable = output_entry->width_for(FOLDER_READABLE_CHARACTERS);

    auto* fitter = new GridFitter(view, grid, [view, outer, inner] {
        return view->width() - outer.left() - outer.right() - inner.left() - inner.right();
    });
    fitter->set_grower(output_entry, output_entry->sizeHint().width());
    fitter->set_grower_minimum(folder_readable);
    // A shop name in the watermark field is seen whole, and where it cannot be, the field takes
    // what room there is before the folder takes more.
    const int watermark_whole = watermark_entry->sizeHint().width();
    const int watermark_floor = watermark_entry->minimumSizeHint().width();
    fitter->set_first_grower(watermark_entry, watermark_whole, folder_readable);
    fitter->set_first_grower_minimum(watermark_whole);
    std::sort(captions.begin(), captions.end(), [](const WrapLabel* a, const WrapLabel* b) {
        return a->sizeHint().width() > b->sizeHint().width();
    });
    for (WrapLabel* caption : captions) {
        fitter->add_step([caption](bool taken) {
            caption->set_max_lines(taken ? 2 : 1);
            GridFitter::refresh(caption->parentWidget());
        });
    }
    fitter->add_step(fitter->narrowing_gaps(2));
    for (QPushButton* exact : exact_buttons) {
        const int exact_width = exact->maximumWidth();
        const int natural_width = exact->minimumSizeHint().width();
        fitter->add_step([exact, exact_width, natural_width](bool taken) {
            exact->setMinimumWidth(taken ? natural_width : exact_width);
            GridFitter::refresh(exact->parentWidget());
        });
    }
    fitter->add_step(fitter->narrowing_gaps(4));
    fitter->add_step([fitter, folder_floor, folder_readable](bool taken) {
        fitter->set_grower_minimum(taken ? folder_floor : folder_readable);
    });
    // Last, as the size rule's drop-down is worth more than the folder's room: it gives way to
    // a narrow button with the same choice, and the watermark field, which spans its column,
    // makes do with less.
    fitter->add_step([fitter, size_rule_gives_way, watermark_floor, watermark_whole](bool taken) {
        size_rule_gives_way(taken);
        fitter->set_first_grower_minimum(taken ? watermark_floor : watermark_whole);
    });
    fitter->set_holder_layout(panel_layout);
    view->installEventFilter(fitter);
}

}  // namespace

// What the build steps share: the columns that take the header band and the cards, and what can
// be measured only once every widget has its place, and so its style, in the steps' order.
// The controls are kept as they are made, each with what it calls, for the connections and the
// shortcuts.
struct QuorvelApp::Build {
    // The header band and the main frame, which scroll where the window is too small for them,
    // and below them the actions, which never do.
    QVBoxLayout* panel_column = nullptr;
    QVBoxLayout* main_column = nullptr;
    QVBoxLayout* actions_column = nullptr;
    QWidget* panel_view = nullptr;
    std::vector<std::function<void()>> once_placed;
    std::vector<std::pair<QPushButton*, void (QuorvelApp::*)()>> clicks;
    std::vector<std::pair<const SettingControl*, QWidget*>> settings;
    QPushButton* about_button = nullptr;
    QPushButton* select_button = nullptr;
    QPushButton* folder_button = nullptr;
    PathEntry* output_entry = nullptr;
    QWidget* status_area = nullptr;
    std::vector<TextSpinBox*> numbers;

    QPushButton* clicks_to(QPushButton* pushed, void (QuorvelApp::*handler)()) {
        clicks.emplace_back(pushed, handler);
        return pushed;
    }
};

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
    build.once_placed.push_back([panel, actions_frame] { panel->keep_below(actions_frame); });

    build_actions(build);
    build_lists(build);
    build_settings_grid(build);
    build_footer(build);

    for (ThemedButton* themed : root_->findChildren<ThemedButton*>()) {
        themed->fit_to_font();
    }
    for (const std::function<void()>& measure : build.once_placed) {
        measure();
    }

    root_->setAccessibleName(root_->windowTitle());
    set_accessible_role(root_, QAccessible::Window);
    for (QComboBox* box : root_->findChildren<QComboBox*>()) {
        take_wheel_only_with_focus(box);
        add_focus_ring(box);
    }
    for (QAbstractSpinBox* spin : root_->findChildren<QAbstractSpinBox*>()) {
        take_wheel_only_with_focus(spin);
        add_focus_ring(spin);
    }
    add_focus_ring(build.output_entry);
    for (QPushButton* push : root_->findChildren<QPushButton*>()) {
        press_on_return(push);
    }
    connect_controls(build);
    bind_shortcuts(build);
    // The first thing to do is to add photos.
    build.select_button->setFocus(Qt::OtherFocusReason);
}

// Keys for what is done most, each shown in its button's tooltip. The Delete key removes images
// only from within the list, where it cannot be meant for a text.
void QuorvelApp::bind_shortcuts(const Build& build) {
    const auto shortcut = [](QPushButton* target, const QKeySequence& keys) {
        target->setShortcut(keys);
        const QString words =
            target->accessibleName().isEmpty() ? target->text() : target->accessibleName();
        target->setToolTip(
            QStringLiteral("%1 (%2)").arg(words, keys.toString(QKeySequence::NativeText)));
        return target;
    };
    shortcut(build.select_button, QKeySequence(Qt::CTRL | Qt::Key_O));
    shortcut(build.folder_button, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    shortcut(build.about_button, QKeySequence(Qt::Key_F1));
    QPushButton* convert = shortcut(convert_button_, QKeySequence(Qt::CTRL | Qt::Key_Return));
    // The keypad's Enter too.
    auto* keypad = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), root_);
    connect(keypad, &QShortcut::activated, convert, [convert] {
        if (convert->isEnabled()) {
            convert->animateClick();
        }
    });
}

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
    header_left_layout->addStretch(1);
    header_layout->addWidget(header_left);
    header_layout->addStretch(1);
    auto* privacy_badge = new QLabel(QStringLiteral("OFFLINE  •  PHOTOS STAY ON THIS PC"));
    privacy_badge->setObjectName(QStringLiteral("privacy_badge"));
    header_layout->addWidget(privacy_badge, 0, Qt::AlignVCenter);
    header_layout->addSpacing(8);
    auto* about_button = new QPushButton(QStringLiteral("About"));
    about_button->setObjectName(QStringLiteral("about_button"));
    about_button->setCursor(Qt::PointingHandCursor);
    about_button->setFlat(true);
    about_button->setAutoDefault(false);
    build.about_button = build.clicks_to(about_button, &QuorvelApp::show_about);
    header_layout->addWidget(about_button, 0, Qt::AlignVCenter);
    header_layout->addSpacing(24);
    build.panel_column->addWidget(header);
}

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
    toolbar->addStretch(1);
    toolbar->addSpacing(12);
    file_count_label_ = label(QStringLiteral("No images selected"), "toolbar", "file_count_label");
    toolbar->addWidget(file_count_label_);
    toolbar->addSpacing(4);
    build.main_column->addWidget(toolbar_card);
    build.main_column->addItem(vertical_gap(12));

    QFrame* help_row = frame("help_row", "app");
    QGridLayout* help_grid = grid_of(help_row);
    help_grid->setColumnStretch(0, 1);
    QLabel* quick_start = label(QStringLiteral("Quick Start: Add images or import a whole folder "
                                               "→ choose a goal → Convert Images → Open Output "
                                               "Folder"),
                                "muted", "quick_start_label");
    // The arrows are read as words where they stand for "then".
    quick_start->setAccessibleName(
        QStringLiteral("Quick Start: Add images or import a whole folder, then choose a goal, "
                       "then Convert Images, then Open Output Folder"));
    place(help_grid, quick_start, 0, 0, {}, Sticky::W);
    place(help_grid,
          label(QStringLiteral(
                    "Tip: Choose a folder first. Photos will appear in the app after import."),
                "muted", "tip_label"),
          1, 0, {0, 3, 0, 0}, Sticky::W);
    build.main_column->addWidget(help_row);
    build.main_column->addItem(vertical_gap(8));
}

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

// A setting's field, bound to its variable (a number field only once the grid is placed).
QWidget* QuorvelApp::make_setting_field(const SettingControl& setting, Build& build) {
    QWidget* field = nullptr;
    switch (setting.kind) {
        case SettingKind::Choice:
        case SettingKind::EditableChoice: {
            QComboBox* box =
                drop_down(setting.name, setting.characters,
                          setting.kind == SettingKind::EditableChoice, setting.entries(*this));
            bind_combo_box(box, &(this->*setting.var));
            field = box;
            break;
        }
        case SettingKind::Number: {
            auto* spin =
                new TextSpinBox(setting.minimum, setting.maximum, setting.step, setting.characters);
            spin->setObjectName(QString::fromLatin1(setting.name));
            build.numbers.push_back(spin);
            field = spin;
            break;
        }
        case SettingKind::Folder: {
            auto* entry = new PathEntry(setting.characters);
            entry->setObjectName(QString::fromLatin1(setting.name));
            entry->setProperty(VARIANT, QStringLiteral("modern"));
            bind_line_edit(entry, &(this->*setting.var));
            build.output_entry = entry;
            field = entry;
            break;
        }
    }
    return field;
}

QWidget* QuorvelApp::caption_cell(const SettingControl& setting, QWidget* caption, Build& build) {
    if (setting.var != &QuorvelApp::preset_var_) {
        return caption;
    }
    QWidget* cell = with_further_goals(caption);
    // The goal first, then the goals made besides it, once both are in the window.
    build.once_placed.push_back([this] {
        QWidget::setTabOrder(root_->findChild<QWidget*>(QStringLiteral("preset_box")),
                             further_goals_button_);
    });
    return cell;
}

// The size rule's drop-down and, in its cell, the narrow button with the same choice that
// stands in for it where the window is too narrow for the drop-down.
std::function<void(bool)> QuorvelApp::size_rule_in_narrow_windows(QWidget* drop_down,
                                                                  WrapLabel* caption,
                                                                  Build& build) {
    QPushButton* narrow = size_rule_menu_button();
    static_cast<QBoxLayout*>(drop_down->parentWidget()->layout())
        ->addWidget(narrow, 1, Qt::AlignLeft | Qt::AlignVCenter);
    build.once_placed.push_back([drop_down, narrow] { QWidget::setTabOrder(drop_down, narrow); });
    return [drop_down, narrow, caption](bool taken) {
        drop_down->setVisible(!taken);
        narrow->setVisible(taken);
        caption->set_max_lines(taken ? 2 : 1);
        GridFitter::refresh(caption->parentWidget());
        GridFitter::refresh(drop_down->parentWidget());
    };
}

// The settings card: its header with the goal's description, and the grid of settings.
void QuorvelApp::build_settings_grid(Build& build) {
    QFrame* settings_card = frame("settings_card", "card");
    QVBoxLayout* settings_column = card_column(settings_card, 14, 12);
    QFrame* settings_header = frame("settings_header", "card");
    auto* header_row = new QHBoxLayout(settings_header);
    header_row->setContentsMargins(0, 0, 0, 0);
    header_row->setSpacing(0);
    header_row->addWidget(label(QStringLiteral("Choose what you need"), "section"));
    // However long the goal description, it keeps clear of the title.
    header_row->addSpacing(12);
    header_row->addStretch(1);
    // A long goal description takes a second line rather than crowding the header; two lines
    // are no taller than the button beside them.
    preset_info_label_ =
        wrap_label(QStringLiteral("Marketplace Standard: keeps the original aspect ratio."),
                   "muted", "preset_info_label", 2);
    header_row->addWidget(preset_info_label_);
    header_row->addSpacing(12);
    header_row->addWidget(
        build.clicks_to(button(QStringLiteral("Reset Defaults"), "quiet", "reset_defaults_button"),
                        &QuorvelApp::reset_default_settings));
    settings_column->addWidget(settings_header);
    settings_column->addItem(vertical_gap(9));

    QFrame* settings_grid = frame("settings_grid", "card");
    QGridLayout* grid = grid_of(settings_grid);
    grid->setColumnStretch(10, 1);
    std::vector<WrapLabel*> captions;
    std::vector<QPushButton*> exact_buttons;
    std::function<void(bool)> size_rule_gives_way;
    for (const SettingControl& setting : setting_controls()) {
        WrapLabel* caption =
            wrap_label(QString::fromUtf8(setting.caption), "muted", setting.caption_name, 1);
        caption->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
        // A caption wider than the field below it keeps clear of the next column's.
        place(grid, caption_cell(setting, caption, build), setting.row, setting.column,
              {0, setting.row == 2 ? 10 : 0, CAPTION_CLEARANCE, 0}, Sticky::SW,
              setting.caption_span);
        if (setting.row == 0) {
            captions.push_back(caption);
        }
        QWidget* field = make_setting_field(setting, build);
        place(grid, field, setting.row + 1, setting.column, {0, 0, setting.field_right_pad, 0},
              setting.field_sticky, setting.field_span);
        build.settings.emplace_back(&setting, field);
        if (const SideButton* side = setting.side_button) {
            QPushButton* pushed = build.clicks_to(button(QString::fromUtf8(side->text), "quiet",
                                                         side->name, side->characters, side->fit),
                                                  side->on_click);
            if (side->accessible_name) {
                pushed->setAccessibleName(QString::fromUtf8(side->accessible_name));
            }
            if (side->fit == ButtonFit::Exact) {
                exact_buttons.push_back(pushed);
            }
            place(grid, pushed, setting.row + 1, side->column, side->pad, side->sticky);
        }
        // Each field is known by its caption, also to assistive technology.
        link_caption(caption, field);
        // The fields that the settings' handlers address later.
        if (setting.var == &QuorvelApp::max_width_var_) {
            width_label_ = caption;
            update_size_caption();
        } else if (setting.var == &QuorvelApp::custom_target_kb_var_) {
            custom_target_label_ = caption;
            custom_target_entry_ = static_cast<TextSpinBox*>(field);
        } else if (setting.var == &QuorvelApp::filename_prefix_var_) {
            prefix_entry_ = static_cast<QComboBox*>(field);
        } else if (setting.var == &QuorvelApp::watermark_text_var_) {
            watermark_entry_ = static_cast<QComboBox*>(field);
        } else if (setting.var == &QuorvelApp::size_mode_var_) {
            size_rule_gives_way = size_rule_in_narrow_windows(field, caption, build);
        }
    }

    // The example fills the room below the output folder and takes a second line (as tall as
    // the fields beside it) where one is not enough; its width never follows its text, so no
    // column moves when it changes. A name too long even so keeps its ending.
    WrapLabel* example_label = wrap_label(QString(), "muted", "filename_example_label", 2);
    example_label->set_shortener(elide_output_name);
    bind_label(example_label, &filename_example_var_);
    place(grid, example_label, 3, 8, {}, Sticky::EW, 4);
    settings_column->addWidget(settings_grid);
    settings_column->addItem(vertical_gap(12));
    build.main_column->addWidget(settings_card);

    for (TextSpinBox* spin : build.numbers) {
        spin->setProperty(VARIANT, QStringLiteral("modern"));
    }
    for (const auto& [setting, field] : build.settings) {
        if (setting->kind == SettingKind::Number) {
            bind_spin_box(static_cast<TextSpinBox*>(field), &(this->*setting->var));
        }
    }

    const QMargins outer = build.main_column->contentsMargins();
    const QMargins inner = settings_column->contentsMargins();
    build.once_placed.push_back([this, numbers = build.numbers, example_label,
                                 output_entry = build.output_entry, exact_buttons, grid, captions,
                                 outer, inner, size_rule_gives_way, view = build.panel_view,
                                 panel_layout = build.panel_column] {
        for (TextSpinBox* spin : numbers) {
            spin->give_way_to_widest_number();
        }
        example_label->set_fixed_room(character_width(example_label, EXAMPLE_MINIMUM_CHARACTERS));
        fit_settings_grid(view, panel_layout, grid, outer, inner, output_entry, watermark_entry_,
                          exact_buttons, captions, size_rule_gives_way);
    });
}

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

// Every control with the handler it calls. Each drop-down's handler comes after its binding,
// so that a handler of a pick already sees the picked value.
void QuorvelApp::connect_controls(const Build& build) {
    for (const auto& [pushed, handler] : build.clicks) {
        connect(pushed, &QPushButton::clicked, this, handler);
    }
    connect(file_listbox_, &QListWidget::itemSelectionChanged, this, &QuorvelApp::on_file_selected);
    // The Delete key, in eventFilter.
    file_listbox_->installEventFilter(this);
    for (const auto& [setting, field] : build.settings) {
        const auto call = [this](void (QuorvelApp::*handler)()) -> std::function<void()> {
            if (!handler) {
                return nullptr;
            }
            return [this, handler] { (this->*handler)(); };
        };
        if (setting->kind == SettingKind::Number) {
            connect(static_cast<TextSpinBox*>(field), &TextSpinBox::stepped, this,
                    setting->on_pick);
        }
        if (setting->on_edit || setting->on_commit) {
            install_control_hooks(
                field, this,
                {call(setting->on_edit), call(setting->on_commit), call(setting->on_commit)});
        }
        if (auto* box = qobject_cast<QComboBox*>(field); box && setting->on_pick) {
            connect(box, &QComboBox::activated, this, setting->on_pick);
        }
        if (auto* box = qobject_cast<QComboBox*>(field); box && !box->isEditable()) {
            speak_chosen_entries(box, build.status_area);
        }
    }
    // Esc stops a batch wherever the focus is in the window, unless something else takes it.
    new EscapeKey(
        root_,
        [this] {
            if (!is_converting_ || is_stopping()) {
                return false;
            }
            stop_conversion();
            return true;
        },
        this);
    stop_button_->setToolTip(
        QStringLiteral("Stop (%1)")
            .arg(QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText)));
}

}  // namespace quorvel::ui
