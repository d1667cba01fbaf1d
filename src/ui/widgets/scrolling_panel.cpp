#include "ui/widgets/scrolling_panel.h"

#include <algorithm>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLayout>
#include <QPointer>
#include <QTimer>

namespace quorvel::ui {

namespace {

// The focused control and this much around it are brought into view.
constexpr int FOCUS_MARGIN = 12;

}  // namespace

ScrollingPanel::ScrollingPanel(QWidget* content) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus);
    setWidget(content);
    content->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || !widget() || !widget()->isAncestorOf(now)) {
            return;
        }
        // The text field of a drop-down or a number field is brought into view with its control.
        QWidget* control = now;
        if (QWidget* outer = now->parentWidget();
            qobject_cast<QComboBox*>(outer) || qobject_cast<QAbstractSpinBox*>(outer)) {
            control = outer;
        }
        // Once what the focus changed in the layout (a focus ring, say) has taken effect.
        QTimer::singleShot(0, this, [this, shown = QPointer<QWidget>(control)] {
            QWidget* focused = QApplication::focusWidget();
            if (shown && (shown == focused || shown->isAncestorOf(focused))) {
                // The whole control, not only its text cursor, as ensureWidgetVisible would.
                const QRect area(shown->mapTo(widget(), QPoint(0, 0)), shown->size());
                ensureVisible(area.center().x(), area.center().y(), area.width() / 2 + FOCUS_MARGIN,
                              area.height() / 2 + FOCUS_MARGIN);
            }
        });
    });
}

void ScrollingPanel::keep_below(QWidget* below) {
    below_ = below;
    window()->installEventFilter(this);
    fit_below();
}

bool ScrollingPanel::eventFilter(QObject* watched, QEvent* event) {
    const bool content_changed = watched == widget() && event->type() == QEvent::LayoutRequest;
    const bool window_resized = watched == window() && event->type() == QEvent::Resize;
    if (content_changed || window_resized) {
        fit_below();
    }
    return QScrollArea::eventFilter(watched, event);
}

void ScrollingPanel::fit_below() {
    if (!below_ || !widget()) {
        return;
    }
    const int room = window()->height() - widget()->minimumSizeHint().height() - 2 * frameWidth();
    const int smallest = below_->minimumSizeHint().height();
    const int natural = std::max(smallest, below_->sizeHint().height());
    // Where the panel scrolls anyway, what is below keeps all its room.
    const int height = room < smallest ? natural : std::min(room, natural);
    if (below_->height() != height || below_->minimumHeight() != height) {
        below_->setFixedHeight(height);
        // At once, so that the panel does not scroll meanwhile; not before the window is
        // shown, when its widgets have their styles.
        if (QLayout* layout = window()->layout(); layout && window()->isVisible()) {
            layout->activate();
        }
    }
}

}  // namespace quorvel::ui
