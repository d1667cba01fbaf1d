/*
 * Turns widths counted in characters into widget sizes by measuring the current font and letting
 * the style add the frame and arrow. Sizes are worked out on each call, so a changed font or entry
 * list counts at the next request.
 */
#include "ui/widgets/char_combo_box.h"

#include <algorithm>

#include <QFontMetrics>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionComboBox>

#include "ui/widgets/styles.h"

namespace quorvel::ui {

CharComboBox::CharComboBox(int characters, int minimum_characters)
    : characters_(characters), minimum_characters_(minimum_characters) {}

QSize CharComboBox::sizeHint() const {
    const QSize hint = size_for(characters_ * average_width());
    // A read-only list with an entry longer than the wanted field asks for the entry's width, so
    // the hint is not below the minimum.
    return {std::max(hint.width(), minimumSizeHint().width()), hint.height()};
}

QSize CharComboBox::minimumSizeHint() const {
    ensurePolished();
    // Typed text can scroll in an editable field, so its entries do not set the minimum.
    if (isEditable()) {
        return size_for(minimum_characters_ * average_width());
    }
    QStringList entries;
    for (int i = 0; i < count(); ++i) {
        entries.append(itemText(i));
    }
    return size_for(widest_text(font(), entries));
}

int CharComboBox::average_width() const {
    ensurePolished();
    return character_width(this, 1);
}

QSize CharComboBox::size_for(int text_width) const {
    ensurePolished();
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QFontMetrics metrics(font());
    return style()->sizeFromContents(QStyle::CT_ComboBox, &option,
                                     QSize(text_width + 2, metrics.height()), this);
}

}  // namespace quorvel::ui
