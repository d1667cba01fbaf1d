/*
 * Makes the small parts from which the window is laid out: padded cells, columns, grids, frames,
 * labels, buttons and drop-down boxes. The widgets are created without a parent, so the caller
 * must put each into a layout, whose widget then owns it. Object names and the VARIANT property
 * mark the widgets, and they are set here before the widget is handed out. Distances come from the
 * pads and gaps alone, as the layouts have their own spacing set to zero.
 */
#include "ui/window/layout_pieces.h"

#include <algorithm>

#include <QList>
#include <QtGlobal>

#include "ui/accessibility/accessibility.h"
#include "ui/widgets/char_combo_box.h"

namespace quorvel::ui {

// The child sits in a wrapper of its own, which becomes its parent. Left and right pads are
// margins, while top and bottom pads are gap items in the column, left out when they are zero.
QWidget* cell(QWidget* child, Pad pad, Sticky sticky) {
    auto* wrapper = new QWidget;
    auto* column = new QVBoxLayout(wrapper);
    column->setContentsMargins(pad.left, 0, pad.right, 0);
    column->setSpacing(0);
    if (pad.top > 0) {
        column->addItem(vertical_gap(pad.top));
    }
    // An alignment keeps the child at its preferred size in that direction, and without one it
    // fills the room. EW therefore names only the vertical: the child takes the full width but
    // keeps its height. NSEW names none and fills both ways.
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
           int column_span) {
    // The grid holds the wrapper, not the child, so looking up this position in the grid yields
    // the wrapper.
    grid->addWidget(cell(child, pad, sticky), row, column, 1, column_span);
}

QVBoxLayout* card_column(QWidget* card, int horizontal, int vertical) {
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(horizontal, 0, horizontal, 0);
    column->setSpacing(0);
    // Only the gap at the top can be added here; one at the bottom has to follow the last widget
    // that the caller adds.
    column->addItem(vertical_gap(vertical));
    return column;
}

QGridLayout* grid_of(QWidget* parent, Pad padding) {
    auto* grid = new QGridLayout(parent);
    grid->setContentsMargins(padding.left, padding.top, padding.right, padding.bottom);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    return grid;
}

QFrame* frame(const char* name, const char* variant) {
    auto* widget = new QFrame;
    widget->setObjectName(QString::fromLatin1(name));
    // Without a variant the property stays unset, which is not the same as an empty one. The
    // header's frames are made this way.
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

QLabel* label(const QString& text, const char* variant, const char* name) {
    auto* widget = new QLabel(text);
    widget->setProperty(VARIANT, QString::fromLatin1(variant));
    if (name) {
        widget->setObjectName(QString::fromLatin1(name));
    }
    return widget;
}

QPushButton* button(const QString& text, const char* variant, const char* name, int characters,
                    ButtonFit fit) {
    auto* widget = new ThemedButton(text, characters, fit);
    widget->setObjectName(QString::fromLatin1(name));
    widget->setProperty(VARIANT, QString::fromLatin1(variant));
    // The button can be reached with Tab, but a click does not take the focus away from the field
    // in use.
    widget->setFocusPolicy(Qt::TabFocus);
    widget->setAutoDefault(false);
    return widget;
}

QPushButton* signed_button(const QString& words, SignPlace place, const QString& sign,
                           const QString& stand_in, const char* variant, const char* name) {
    // Whether a sign can be drawn depends on the font, so the test uses the size meant for the
    // variant: 10 for "primary" and 9 for the rest.
    const QFont font = ui_semibold_font(QLatin1String(variant) == "primary" ? 10 : 9);
    const auto drawable = [&font](const QString& text) {
        // Whole code points are tested, because a sign beyond the 16-bit range takes two units in
        // a QString, and neither half is a character that a font could draw.
        const QList<uint> characters = text.toUcs4();
        return std::all_of(characters.begin(), characters.end(),
                           [&font](uint character) { return draws_character(font, character); });
    };
    QPushButton* widget =
        button(signed_caption(words, place, sign, stand_in, drawable), variant, name);
    widget->setAccessibleName(words);
    return widget;
}

QComboBox* drop_down(const char* name, int characters, bool editable, const QStringList& items) {
    auto* box = new CharComboBox(characters, FIELD_MINIMUM_CHARACTERS);
    box->setObjectName(QString::fromLatin1(name));
    box->setProperty(VARIANT, QStringLiteral("modern"));
    box->setEditable(editable);
    // Typed text is neither added to the entries nor completed from them, so the field keeps just
    // what was typed. Both settings concern typing and are needed only when the box is editable.
    if (editable) {
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setCompleter(nullptr);
    }
    box->addItems(items);
    box->setMaxVisibleItems(10);
    return box;
}

}  // namespace quorvel::ui
