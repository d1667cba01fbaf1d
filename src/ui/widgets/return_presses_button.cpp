/*
 * An event filter on a button turns a plain Return or Enter key press into animateClick and
 * swallows the event; press_on_return attaches one such filter, made a child of the button so that
 * both go together.
 */
#include "ui/widgets/return_presses_button.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace quorvel::ui {

bool ReturnPressesButton::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the number pad carries KeypadModifier, which would otherwise fail the test for
        // no modifiers.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            modifiers == Qt::NoModifier) {
            // A held key clicks once: its repeats are swallowed without another click.
            if (!key->isAutoRepeat()) {
                static_cast<QAbstractButton*>(watched)->animateClick();
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void press_on_return(QAbstractButton* button) {
    button->installEventFilter(new ReturnPressesButton(button));
}

}  // namespace quorvel::ui
