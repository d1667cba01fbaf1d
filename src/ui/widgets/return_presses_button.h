#pragma once

// Return and Enter press the button that has the keyboard focus, as Space does; Qt leaves
// them to a dialog's default button, and the main window has none.

#include <QObject>

class QAbstractButton;
class QEvent;

namespace quorvel::ui {

class ReturnPressesButton : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

void press_on_return(QAbstractButton* button);

}  // namespace quorvel::ui
