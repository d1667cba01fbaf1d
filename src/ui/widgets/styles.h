#pragma once

// The window's look: the Fusion style, the "Segoe UI" family (or a common stand-in) and
// one style sheet whose rules are keyed by each widget's "variant" property or object name.

#include <functional>
#include <vector>

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

class QWidget;

namespace quorvel::ui {

inline constexpr const char* VARIANT = "variant";

// The first of `wanted` and then `substitutes` that is installed, else the system's default.
QString pick_font_family(const QString& wanted, const QStringList& substitutes,
                         const std::function<bool(const QString&)>& installed,
                         const QString& system_default);

// "Segoe UI" and "Segoe UI Semibold", or the families that stand in for them here.
QString ui_font_family();
QString ui_semibold_family();

// The mark a control shows while it has the keyboard focus: a border of `width` pixels in
// `ring`, and the colours the ring stands between (the control's own backgrounds, plain, under
// the pointer and pressed, and what is around it).
struct FocusMark {
    QString selector;  // of the style sheet rule that draws it
    QColor ring;
    int width = 0;
    QString rest;  // the rest of the rule, which keeps the control's size
    std::vector<QColor> neighbours;
};
// The marks of the buttons and the image list, drawn by the style sheet.
const std::vector<FocusMark>& focus_marks();
// The mark of the drop-downs, spin boxes and entries, drawn over them by a FocusRing.
const FocusMark& field_focus_mark();

QFont ui_font(int points);
QFont ui_semibold_font(int points);
QString window_style_sheet();
// Style sheet font declarations for the regular and the semibold face at `points`.
QString ui_font_rule(int points);
QString ui_semibold_rule(int points);

// Some installed font draws `character` in text of `font` (Qt falls back to any family that
// has it); where none does, Qt would draw a box.
bool draws_character(const QFont& font, char32_t character);

// A button's words with a sign before or after them (two blanks between), the sign being
// `sign` where `drawable` says it can be drawn, else `stand_in`, else none.
enum class SignPlace { Before, After };
QString signed_caption(const QString& words, SignPlace place, const QString& sign,
                       const QString& stand_in,
                       const std::function<bool(const QString& sign)>& drawable);

// Width of `characters` average characters of the widget's font, in pixels.
int character_width(const QWidget* widget, int characters);
// Whole pixels that hold the widest of the texts.
int widest_text(const QFont& font, const QStringList& texts);

}  // namespace quorvel::ui
