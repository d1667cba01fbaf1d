#pragma once

// A drop-down or number field takes the wheel only once the user has clicked or tabbed into
// it, so that scrolling over the window never changes a setting on the way.

#include <QObject>

class QEvent;
class QWidget;

namespace quorvel::ui {

// Leaves the wheel to the window while the control does not have the keyboard focus.
class WheelNeedsFocus : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Gives the control (and its text field) the focus by click and by tab, and the filter.
void take_wheel_only_with_focus(QWidget* control);

}  // namespace quorvel::ui
