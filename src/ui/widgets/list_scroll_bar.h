#pragma once

// The image list's own scroll bar, which the list sets as it scrolls. The bar shown beside
// the list takes over its range, page and position, so that its handle shows how much of the
// list is in view: the whole trough while everything is.

#include <QScrollBar>

namespace quorvel::ui {

class ListScrollBar : public QScrollBar {
  public:
    explicit ListScrollBar(QScrollBar* shown);

  protected:
    void sliderChange(SliderChange change) override;

  private:
    void follow();

    QScrollBar* shown_;
};

}  // namespace quorvel::ui
