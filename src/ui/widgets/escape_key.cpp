/*
 * Filters events of the whole application to give Esc a meaning in one window. A FocusIn there
 * records the text field and its current text; a later plain Esc is compared with that record and
 * either restores the text or runs the action. Returning true swallows the key, false lets it
 * travel on to the control.
 */
#include "ui/widgets/escape_key.h"

#include <utility>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

namespace quorvel::ui {

EscapeKey::EscapeKey(QWidget* window, std::function<bool()> action, QObject* parent)
    : QObject(parent), window_(window), action_(std::move(action)) {
    qApp->installEventFilter(this);
}

EscapeKey::~EscapeKey() {
    if (qApp) {
        qApp->removeEventFilter(this);
    }
}

QLineEdit* EscapeKey::text_field_of(QWidget* focused) {
    if (auto* edit = qobject_cast<QLineEdit*>(focused)) {
        return edit;
    }
    if (auto* box = qobject_cast<QComboBox*>(focused)) {
        // Null for a box that is not editable, so Esc there goes straight to the action.
        return box->lineEdit();
    }
    if (qobject_cast<QAbstractSpinBox*>(focused)) {
        return focused->findChild<QLineEdit*>();
    }
    return nullptr;
}

bool EscapeKey::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::FocusIn && type != QEvent::KeyPress) {
        return false;
    }
    auto* target = qobject_cast<QWidget*>(watched);
    // Keys in other windows (dialogs, a drop-down's open list, a pop-up) are theirs.
    if (!target || target->window() != window_) {
        return false;
    }
    if (type == QEvent::FocusIn) {
        field_ = text_field_of(target);
        text_at_focus_ = field_ ? field_->text() : QString();
        return false;
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier ||
        QApplication::activePopupWidget() || QApplication::activeModalWidget()) {
        return false;
    }
    return take_escape(target);
}

bool EscapeKey::take_escape(QWidget* target) {
    QLineEdit* field = text_field_of(target);
    // With "120" at focus and "125" now, Esc brings back "120"; a second Esc finds both equal and
    // reaches the action. A destroyed field leaves `field_` null and never matches.
    if (field && field == field_ && field->text() != text_at_focus_) {
        // As typing would, so that everything bound to the user's edits follows.
        field->selectAll();
        field->insert(text_at_focus_);
        return true;
    }
    // Without an action the key counts as not taken.
    return action_ && action_();
}

}  // namespace quorvel::ui
