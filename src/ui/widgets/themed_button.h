#pragma once

// A button in one of the named styles ("primary", "secondary", "quiet"), whose width is given
// in average characters of its font: at least that wide, exactly that wide, or that wide while
// the window has room and otherwise as narrow as its text allows.

#include <QPushButton>
#include <QSize>
#include <QString>

namespace quorvel::ui {

enum class ButtonFit { AtLeast, Exact, GivesWay };

class ThemedButton : public QPushButton {
    Q_OBJECT

  public:
    ThemedButton(const QString& text, int characters, ButtonFit fit);

    // Takes the width from the font and the padding of the button's style; called once the
    // button has its place in the window, and so its style.
    void fit_to_font();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  private:
    int characters_;
    ButtonFit fit_;
    int preferred_width_ = 0;
};

}  // namespace quorvel::ui
