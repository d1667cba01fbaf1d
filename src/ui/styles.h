#pragma once

// The window's look: the Fusion style, the "Segoe UI" family (or the system's substitute) and
// one style sheet whose rules are keyed by each widget's "variant" property or object name.

#include <QFont>
#include <QString>

class QWidget;

namespace quorvel::ui {

inline constexpr const char* VARIANT = "variant";

QFont ui_font(int points);
QFont ui_semibold_font(int points);
QString window_style_sheet();

// Sets a widget's named style; the style sheet takes it up at once.
void set_variant(QWidget* widget, const char* variant);

// Width of `characters` average characters of the widget's font, in pixels.
int character_width(const QWidget* widget, int characters);

}  // namespace quorvel::ui
