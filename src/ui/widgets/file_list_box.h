#pragma once

// The image list, which asks for ten rows of its font (and the toolkit's usual twenty
// characters); it grows and shrinks with the window.

#include <QListWidget>
#include <QSize>

namespace quorvel::ui {

class FileListBox : public QListWidget {
  public:
    QSize sizeHint() const override;

  protected:
    // A screen reader that follows the focus into the list hears its current row too.
    void focusInEvent(QFocusEvent* event) override;
};

}  // namespace quorvel::ui
