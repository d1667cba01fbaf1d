#pragma once

// The pieces the window's cards are made of: cells with their own margins, cards' columns and
// grids, frames, labels, buttons and drop-downs, each named and styled as the build steps use
// them.

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/widgets/styles.h"
#include "ui/widgets/themed_button.h"
#include "ui/widgets/vertical_gap.h"
#include "ui/widgets/wrap_label.h"
#include "ui/window/setting_controls.h"

namespace quorvel::ui {

// Wraps a widget with its own outer margins, which grid cells do not have. The margins above
// and below give way in a short window.
QWidget* cell(QWidget* child, Pad pad, Sticky sticky);

void place(QGridLayout* grid, QWidget* child, int row, int column, Pad pad, Sticky sticky,
           int column_span = 1);

// A card's column: its padding at the sides, and above and below as gaps that give way.
QVBoxLayout* card_column(QWidget* card, int horizontal, int vertical);

QGridLayout* grid_of(QWidget* parent, Pad padding = {});

QFrame* frame(const char* name, const char* variant);

WrapLabel* wrap_label(const QString& text, const char* variant, const char* name, int max_lines);

QLabel* label(const QString& text, const char* variant, const char* name = nullptr);

QPushButton* button(const QString& text, const char* variant, const char* name, int characters = 11,
                    ButtonFit fit = ButtonFit::AtLeast);

// A button whose words have a sign beside them where an installed font draws it (else the
// stand-in, else none). Screen readers read the words alone.
QPushButton* signed_button(const QString& words, SignPlace place, const QString& sign,
                           const QString& stand_in, const char* variant, const char* name);

// Editable fields keep room for this many characters however narrow the window is.
inline constexpr int FIELD_MINIMUM_CHARACTERS = 8;

QComboBox* drop_down(const char* name, int characters, bool editable, const QStringList& items);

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

}  // namespace quorvel::ui
