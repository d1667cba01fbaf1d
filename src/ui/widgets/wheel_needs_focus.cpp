/*
 * Keeps wheel events from a control without focus and sees to it that the wheel cannot give it
 * that focus.
 */
#include "ui/widgets/wheel_needs_focus.h"

#include <QEvent>
#include <QLineEdit>
#include <QWidget>

namespace quorvel::ui {

bool WheelNeedsFocus::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel && !static_cast<QWidget*>(watched)->hasFocus()) {
        // True stops the control from handling the event; ignored, it goes on to the parent
        // widget.
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void take_wheel_only_with_focus(QWidget* control) {
    control->setFocusPolicy(Qt::StrongFocus);
    for (QLineEdit* field : control->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
        field->setFocusPolicy(Qt::StrongFocus);
    }
    // The control is the filter's parent and deletes it.
    control->installEventFilter(new WheelNeedsFocus(control));
}

}  // namespace quorvel::ui
