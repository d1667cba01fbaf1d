/*
 * Mirrors this bar's state onto another bar, once when built and then at each slider change.
 */
#include "ui/widgets/list_scroll_bar.h"

namespace quorvel::ui {

ListScrollBar::ListScrollBar(QScrollBar* shown) : QScrollBar(Qt::Vertical), shown_(shown) {
    follow();
}

void ListScrollBar::sliderChange(SliderChange change) {
    QScrollBar::sliderChange(change);
    follow();
}

void ListScrollBar::follow() {
    // The range goes first, because setValue() clamps to the range in force.
    shown_->setRange(minimum(), maximum());
    shown_->setPageStep(pageStep());
    shown_->setSingleStep(singleStep());
    shown_->setValue(value());
}

}  // namespace quorvel::ui
