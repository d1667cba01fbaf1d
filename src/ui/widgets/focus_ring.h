#pragma once

// A ring drawn over a control's edge while it has the keyboard focus, for controls whose frame
// the style draws and a style sheet border would change (the arrows of spin boxes and
// drop-downs). The ring lies inside the control, so no cell around it clips it.

#include <QColor>
#include <QWidget>

class QEvent;

namespace quorvel::ui {

class FocusRing : public QWidget {
  public:
    FocusRing(QWidget* control, const QColor& colour, int width);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* control_;
    QColor colour_;
    int width_;
};

// Marks `control` with the window's field focus mark.
void add_focus_ring(QWidget* control);

}  // namespace quorvel::ui
