#pragma once

// Calls handlers for key releases, loss of focus and the Return key on one control. The events
// still reach the control.

#include <functional>

class QObject;
class QWidget;

namespace quorvel::ui {

struct ControlHooks {
    std::function<void()> key_released;
    std::function<void()> focus_lost;
    std::function<void()> return_pressed;
};

// The hooks live as long as `context`, as a connection with a context object does: once it is
// gone, the control's events call nothing.
void install_control_hooks(QWidget* control, QObject* context, ControlHooks hooks);

}  // namespace quorvel::ui
