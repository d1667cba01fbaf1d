#pragma once

// A menu of ticks that stays open while they are ticked, by the mouse, Space or Return, so
// that several can be ticked in one go; Esc, a click outside or an entry that is not a tick
// closes it. Each tick that changes is told to assistive technology as the item's new state.

#include <QMenu>

class QAction;
class QKeyEvent;
class QMouseEvent;

namespace quorvel::ui {

class TickMenu : public QMenu {
    Q_OBJECT

  public:
    using QMenu::QMenu;

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    // Ticks or unticks `action` and keeps the menu open; false for an entry that is no tick.
    bool toggle(QAction* action);
};

}  // namespace quorvel::ui
