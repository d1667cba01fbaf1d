#include <algorithm>
#include <functional>
#include <vector>

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMargins>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/accessibility/accessibility.h"
#include "ui/text/bindings.h"
#include "ui/text/elision.h"
#include "ui/widgets/grid_fitter.h"
#include "ui/widgets/path_entry.h"
#include "ui/widgets/styles.h"
#include "ui/widgets/text_spin_box.h"
#include "ui/widgets/vertical_gap.h"
#include "ui/widgets/wrap_label.h"
#include "ui/window/layout_pieces.h"
#include "ui/window/quorvel_app.h"
#include "ui/window/setting_controls.h"
#include "ui/window/window_build.h"

namespace quorvel::ui {

namespace {

// The next-output example keeps room for a usual name on two lines (a name with no spaces
// breaks inside itself).
constexpr int EXAMPLE_MINIMUM_CHARACTERS = 22;

constexpr int CAPTION_CLEARANCE = 8;

// The output folder field keeps room for this many average characters wherever the window
// allows (see also the preferred width in setting_controls.cpp).
constexpr int FOLDER_READABLE_CHARACTERS = 24;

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

}  // namespace quorvel::ui
