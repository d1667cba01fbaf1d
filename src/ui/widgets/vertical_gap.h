#pragma once

// Space above or below that keeps its natural height while the window has room for everything
// and otherwise gives way, down to a quarter, so that a short window still holds every card
// whole.

#include <QSize>
#include <QSpacerItem>

namespace quorvel::ui {

class VerticalGap : public QSpacerItem {
  public:
    explicit VerticalGap(int natural);

    QSize minimumSize() const override;

  private:
    int floor_;
};

// A new gap of `natural` pixels, for a layout to take over.
QSpacerItem* vertical_gap(int natural);

}  // namespace quorvel::ui
