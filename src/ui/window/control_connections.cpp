// The handler of each control, and the keys for what is done most.

#include <functional>

#include <QComboBox>
#include <QKeySequence>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>

#include "ui/accessibility/accessibility.h"
#include "ui/widgets/control_hooks.h"
#include "ui/widgets/escape_key.h"
#include "ui/widgets/file_list_box.h"
#include "ui/widgets/text_spin_box.h"
#include "ui/window/quorvel_app.h"
#include "ui/window/setting_controls.h"
#include "ui/window/window_build.h"

namespace quorvel::ui {

// Keys for what is done most, each shown in its button's tooltip. The Delete key removes images
// only from within the list, where it cannot be meant for a text.
void QuorvelApp::bind_shortcuts(const Build& build) {
    const auto shortcut = [](QPushButton* target, const QKeySequence& keys) {
        target->setShortcut(keys);
        const QString words =
            target->accessibleName().isEmpty() ? target->text() : target->accessibleName();
        target->setToolTip(
            QStringLiteral("%1 (%2)").arg(words, keys.toString(QKeySequence::NativeText)));
        return target;
    };
    shortcut(build.select_button, QKeySequence(Qt::CTRL | Qt::Key_O));
    shortcut(build.folder_button, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    shortcut(build.about_button, QKeySequence(Qt::Key_F1));
    QPushButton* convert = shortcut(convert_button_, QKeySequence(Qt::CTRL | Qt::Key_Return));
    // The keypad's Enter too.
    auto* keypad = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), root_);
    connect(keypad, &QShortcut::activated, convert, [convert] {
        if (convert->isEnabled()) {
            convert->animateClick();
        }
    });
}

// Every control with the handler it calls. Each drop-down's handler comes after its binding,
// so that a handler of a pick already sees the picked value.
void QuorvelApp::connect_controls(const Build& build) {
    for (const auto& [pushed, handler] : build.clicks) {
        connect(pushed, &QPushButton::clicked, this, handler);
    }
    connect(file_listbox_, &QListWidget::itemSelectionChanged, this, &QuorvelApp::on_file_selected);
    // The Delete key, in eventFilter.
    file_listbox_->installEventFilter(this);
    for (const auto& [setting, field] : build.settings) {
        const auto call = [this](void (QuorvelApp::*handler)()) -> std::function<void()> {
            if (!handler) {
                return nullptr;
            }
            return [this, handler] { (this->*handler)(); };
        };
        if (setting->kind == SettingKind::Number) {
            connect(static_cast<TextSpinBox*>(field), &TextSpinBox::stepped, this,
                    setting->on_pick);
        }
        if (setting->on_edit || setting->on_commit) {
            install_control_hooks(
                field, this,
                {call(setting->on_edit), call(setting->on_commit), call(setting->on_commit)});
        }
        if (auto* box = qobject_cast<QComboBox*>(field); box && setting->on_pick) {
            connect(box, &QComboBox::activated, this, setting->on_pick);
        }
        if (auto* box = qobject_cast<QComboBox*>(field); box && !box->isEditable()) {
            speak_chosen_entries(box, build.status_area);
        }
    }
    // Esc stops a batch wherever the focus is in the window, unless something else takes it.
    new EscapeKey(
        root_,
        [this] {
            if (!is_converting_ || is_stopping()) {
                return false;
            }
            stop_conversion();
            return true;
        },
        this);
    stop_button_->setToolTip(
        QStringLiteral("Stop (%1)")
            .arg(QKeySequence(Qt::Key_Escape).toString(QKeySequence::NativeText)));
}

}  // namespace quorvel::ui
