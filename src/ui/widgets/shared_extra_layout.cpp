/*
 * A layout that sets its items side by side at full height, each at its natural width plus an
 * equal part of what is left over. The items sit in a list that the layout owns, and setGeometry
 * places them afresh from their size hints on every call.
 */
#include "ui/widgets/shared_extra_layout.h"

#include <algorithm>

namespace quorvel::ui {

SharedExtraLayout::SharedExtraLayout(QWidget* parent) : QLayout(parent) {
    // setGeometry fills the whole rectangle and total adds no margins, so the margins have to be
    // zero.
    setContentsMargins(0, 0, 0, 0);
}

SharedExtraLayout::~SharedExtraLayout() {
    // takeAt gives null once the list is empty, which ends the loop.
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void SharedExtraLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

int SharedExtraLayout::count() const {
    return static_cast<int>(items_.size());
}

QLayoutItem* SharedExtraLayout::itemAt(int index) const {
    // An index out of range gives null, which is how Qt's walks over a layout find its end.
    return items_.value(index);
}

QLayoutItem* SharedExtraLayout::takeAt(int index) {
    // The caller owns the item from here on.
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations SharedExtraLayout::expandingDirections() const {
    return Qt::Horizontal | Qt::Vertical;
}

QSize SharedExtraLayout::sizeHint() const {
    return total(&QLayoutItem::sizeHint);
}

QSize SharedExtraLayout::minimumSize() const {
    return total(&QLayoutItem::minimumSize);
}

void SharedExtraLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    int natural = 0;
    for (const QLayoutItem* item : items_) {
        natural += item->sizeHint().width();
    }
    // Negative when the rectangle is narrower than the natural widths; the items then shrink by
    // equal parts.
    const int extra = rect.width() - natural;
    int x = rect.x();
    for (qsizetype i = 0; i < items_.size(); ++i) {
        const bool last = i + 1 == items_.size();
        int width = items_[i]->sizeHint().width() + extra / static_cast<int>(items_.size());
        // The last item runs to the right edge and so takes the pixels the division drops: natural
        // widths 200 and 101 in 400 pixels leave 99 extra, 49 for the first (249) and 50 for the
        // last (151).
        if (last) {
            width = rect.right() + 1 - x;
        }
        // An item's minimum width wins over its share, and the next item starts where this one
        // really ends.
        width = std::max(width, items_[i]->minimumSize().width());
        items_[i]->setGeometry(QRect(x, rect.y(), width, rect.height()));
        x += width;
    }
}

QSize SharedExtraLayout::total(QSize (QLayoutItem::*size)() const) const {
    QSize sum;
    for (const QLayoutItem* item : items_) {
        const QSize one = (item->*size)();
        sum.setWidth(sum.width() + one.width());
        sum.setHeight(std::max(sum.height(), one.height()));
    }
    return sum;
}

}  // namespace quorvel::ui
