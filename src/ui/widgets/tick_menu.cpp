/*
 * Handles the left-button release and the Space, Return and Enter keys before QMenu does, because
 * QMenu closes once an entry is activated. Events that toggle no enabled tick go on to QMenu,
 * which handles them as usual.
 */
#include "ui/widgets/tick_menu.h"

#include <QAccessible>
#include <QAction>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/accessibility/accessibility.h"

namespace quorvel::ui {

bool TickMenu::toggle(QAction* action) {
    if (action == nullptr || !action->isCheckable() || !action->isEnabled()) {
        return false;
    }
    action->trigger();
    QAccessible::State changed;
    // This marks which flag changed, not its new value, so it is true for unticking as well.
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    event.setChild(static_cast<int>(actions().indexOf(action)));
    post_accessibility_event(event);
    return true;
}

void TickMenu::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && toggle(actionAt(event->position().toPoint()))) {
        return;
    }
    QMenu::mouseReleaseEvent(event);
}

void TickMenu::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) &&
        toggle(activeAction())) {
        return;
    }
    QMenu::keyPressEvent(event);
}

}  // namespace quorvel::ui
