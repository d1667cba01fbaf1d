/*
 * Lays a transparent child widget over a control and shows it between the control's FocusIn and
 * FocusOut events. As a child, the ring is deleted with its control.
 */
#include "ui/widgets/focus_ring.h"

#include <QEvent>
#include <QPainter>

#include "ui/widgets/styles.h"

namespace quorvel::ui {

FocusRing::FocusRing(QWidget* control, const QColor& colour, int width)
    : QWidget(control), control_(control), colour_(colour), width_(width) {
    // Clicks must reach the control underneath, and the ring must not take the focus it is meant
    // to show.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    control->installEventFilter(this);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == control_) {
        switch (event->type()) {
            case QEvent::FocusIn:
                setGeometry(control_->rect());
                // Raised each time, so that the control's other children do not cover it.
                raise();
                show();
                break;
            case QEvent::FocusOut:
                hide();
                break;
            case QEvent::Resize:
                setGeometry(control_->rect());
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(colour_, width_);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so half the width is taken off each side: a width of 2 insets
    // by 1 and the stroke stays within the widget.
    const qreal inset = width_ / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 2, 2);
}

void add_focus_ring(QWidget* control) {
    const FocusMark& mark = field_focus_mark();
    new FocusRing(control, mark.ring, mark.width);
}

}  // namespace quorvel::ui
