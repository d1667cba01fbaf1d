/*
 * Sizes a push button by characters of its font plus the padding of its style. fit_to_font()
 * stores that width in preferred_width_, which sizeHint() takes in from then on, and the chosen
 * fit decides how firmly a layout must keep to it.
 */
#include "ui/widgets/themed_button.h"

#include <algorithm>

#include <QLatin1String>

#include "ui/widgets/styles.h"

namespace quorvel::ui {

namespace {

// The horizontal padding and border of each named style, in pixels.
int horizontal_box(const QString& variant) {
    if (variant == QLatin1String("primary")) {
        return 2 * 18;
    }
    if (variant == QLatin1String("secondary")) {
        return 2 * 12;
    }
    return 2 * 11 + 2;
}

}  // namespace

ThemedButton::ThemedButton(const QString& text, int characters, ButtonFit fit)
    : QPushButton(text), characters_(characters), fit_(fit) {}

void ThemedButton::fit_to_font() {
    // Polishing applies the style's font before anything is measured.
    ensurePolished();
    const int width =
        horizontal_box(property(VARIANT).toString()) + character_width(this, characters_);
    preferred_width_ = width;
    updateGeometry();
    switch (fit_) {
        case ButtonFit::Exact:
            setFixedWidth(width);
            break;
        case ButtonFit::AtLeast:
            // sizeHint() already takes in the new preferred_width_, and text wider than that
            // raises the minimum further.
            setMinimumWidth(sizeHint().width());
            break;
        case ButtonFit::GivesWay:
            setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            break;
    }
}

QSize ThemedButton::sizeHint() const {
    QSize hint = QPushButton::sizeHint();
    hint.setWidth(std::max(hint.width(), preferred_width_));
    return hint;
}

QSize ThemedButton::minimumSizeHint() const {
    // Leaves preferred_width_ out, so that a GivesWay button can shrink to its text.
    return QPushButton::sizeHint();
}

}  // namespace quorvel::ui
