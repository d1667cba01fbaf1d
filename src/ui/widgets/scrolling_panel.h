#pragma once

// The part of the window above its actions. It scrolls only where the window is too short or
// too narrow to show it whole (a small screen, a large scaling), and brings whatever gets the
// keyboard focus into view, so that every control can be reached with the keyboard. What stands
// below it keeps its own height, and gives up the room around it before the panel scrolls.

#include <QPointer>
#include <QScrollArea>

namespace quorvel::ui {

class ScrollingPanel : public QScrollArea {
  public:
    // The panel holds `content`, which is as large as the panel wherever the panel is larger
    // than the content's minimum size.
    explicit ScrollingPanel(QWidget* content);

    // `below` stands under the panel in the window: at its natural height where the window
    // has room for it and the whole content, down to its smallest height where it has not.
    void keep_below(QWidget* below);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void fit_below();

    QPointer<QWidget> below_;
};

}  // namespace quorvel::ui
