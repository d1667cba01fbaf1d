#pragma once

// A drop-down list whose field is a given number of average characters wide, whatever its
// entries are. Where the window is too narrow for that it gives way: a read-only list down to
// its widest entry (its popup always shows the entries whole), an editable one down to a
// smaller number of characters.

#include <QComboBox>
#include <QSize>

namespace quorvel::ui {

class CharComboBox : public QComboBox {
  public:
    CharComboBox(int characters, int minimum_characters);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  private:
    int average_width() const;
    QSize size_for(int text_width) const;

    int characters_;
    int minimum_characters_;
};

}  // namespace quorvel::ui
