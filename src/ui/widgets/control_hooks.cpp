/*
 * Watches one control through an event filter and calls the matching handler before the control
 * itself handles the event. The filter belongs to the context object, not to the control.
 */
#include "ui/widgets/control_hooks.h"

#include <utility>

#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

namespace quorvel::ui {

namespace {

class ControlHookFilter : public QObject {
  public:
    ControlHookFilter(QObject* parent, ControlHooks hooks)
        : QObject(parent), hooks_(std::move(hooks)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyRelease:
                // Auto-repeat releases are skipped, so holding a key down calls the handler once,
                // when it is let go. An unset handler is passed over.
                if (hooks_.key_released && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
                    hooks_.key_released();
                }
                break;
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                // Qt tells the main Return key from Enter on the number pad; both count here.
                if ((key == Qt::Key_Return || key == Qt::Key_Enter) && hooks_.return_pressed) {
                    hooks_.return_pressed();
                }
                break;
            }
            case QEvent::FocusOut:
                // Opening a drop-down's own list does not take the focus from the control.
                if (hooks_.focus_lost &&
                    static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
                    hooks_.focus_lost();
                }
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    ControlHooks hooks_;
};

}  // namespace

void install_control_hooks(QWidget* control, QObject* context, ControlHooks hooks) {
    // Qt drops a deleted filter from the control by itself, so the context may go first. If the
    // control goes first, the filter stays idle until the context is deleted.
    control->installEventFilter(new ControlHookFilter(context, std::move(hooks)));
}

}  // namespace quorvel::ui
