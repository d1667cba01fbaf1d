/*
 * A spin box whose only state is the text in its line edit: each step or query reads the number
 * from that text anew. Typing and stepping both report through text_edited, while set_text_value
 * changes the text silently, so code can fill the box without being taken for the user.
 */
#include "ui/widgets/text_spin_box.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <QLineEdit>
#include <QLocale>
#include <QSignalBlocker>
#include <QStyleOptionSpinBox>

#include "settings/catalogue.h"
#include "ui/widgets/styles.h"

namespace quorvel::ui {

TextSpinBox::TextSpinBox(int minimum, int maximum, int step, int width_in_chars, QWidget* parent)
    : QAbstractSpinBox(parent),
      minimum_(minimum),
      maximum_(maximum),
      step_(step),
      width_in_chars_(width_in_chars) {
    setKeyboardTracking(true);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    // textEdited comes only from the user's typing, not from setText, so stepBy has to emit
    // text_edited itself.
    connect(lineEdit(), &QLineEdit::textEdited, this, &TextSpinBox::text_edited);
}

QString TextSpinBox::text_value() const {
    return lineEdit()->text();
}

void TextSpinBox::set_text_value(const QString& text) {
    // setText would move the cursor and drop the undo history even for the same text.
    if (lineEdit()->text() == text) {
        return;
    }
    const QSignalBlocker block_self(this);
    const QSignalBlocker block_edit(lineEdit());
    lineEdit()->setText(text);
}

// Everything is acceptable and fixup changes nothing, so Qt leaves unfinished or odd text as
// typed.
QValidator::State TextSpinBox::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

void TextSpinBox::fixup(QString&) const {}

std::optional<double> TextSpinBox::shown_number() const {
    const QString text = text_value();
    const std::string utf8 = text.trimmed().toStdString();
    if (const auto whole = settings::read_whole_number(utf8)) {
        return static_cast<double>(*whole);
    }
    bool ok = false;
    // The C locale reads "2.5" alike on every system. It also accepts words such as "inf" and
    // "nan", which the finite test turns away.
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (ok && std::isfinite(value)) {
        return value;
    }
    return std::nullopt;
}

namespace {

QString number_text(double value) {
    // 3.0 is written "3" and 2.5 stays "2.5"; the bound keeps the cast within long long. Fifteen
    // digits hide binary rounding, so 0.1 + 0.2 shows as "0.3".
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        return QString::number(static_cast<long long>(value));
    }
    return QString::number(value, 'g', 15);
}

}  // namespace

void TextSpinBox::stepBy(int steps) {
    const std::optional<double> current = shown_number();
    // Text that is no number becomes the minimum, whichever way the step goes. In a range of 1 to
    // 100 with step 5, one step up from 98 gives 103, clamped to 100. The minimum must not exceed
    // the maximum.
    double next = current ? *current + static_cast<double>(steps) * step_ : minimum_;
    next = std::clamp(next, static_cast<double>(minimum_), static_cast<double>(maximum_));
    const QString text = number_text(next);
    if (text != text_value()) {
        set_text_value(text);
        Q_EMIT text_edited(text);
    }
    // Sent even when the text did not change, as at the end of the range, and after text_edited
    // when it did.
    Q_EMIT stepped();
}

QAbstractSpinBox::StepEnabled TextSpinBox::stepEnabled() const {
    if (!isEnabled() || isReadOnly()) {
        return StepNone;
    }
    const std::optional<double> current = shown_number();
    if (!current) {
        return StepUpEnabled | StepDownEnabled;
    }
    StepEnabled enabled = StepNone;
    // A typed number beyond the range can only step back: 150 in a range of 1 to 100 enables just
    // the down arrow.
    if (*current < maximum_) {
        enabled |= StepUpEnabled;
    }
    if (*current > minimum_) {
        enabled |= StepDownEnabled;
    }
    return enabled;
}

void TextSpinBox::give_way_to_widest_number() {
    const int natural = sizeHint().width();
    // What the style adds around the text. With a natural width of 90, 72 for text and a widest
    // number of 21, the frame is 18 and the minimum 18 + 21 + 2 = 41.
    const int frame = natural - text_width();
    const int widest = widest_text(font(), {QString::number(maximum_), QString::number(minimum_)});
    // An explicit minimum overrides minimumSizeHint, which would otherwise hold the box at its
    // natural width. The smaller value is taken so that a long number never widens it.
    setMinimumWidth(std::min(natural, frame + widest + 2));
}

int TextSpinBox::text_width() const {
    return character_width(this, width_in_chars_) + 2;
}

QSize TextSpinBox::sizeHint() const {
    // The style sheet's font arrives with polishing, so measuring earlier would use the wrong
    // font.
    ensurePolished();
    const QFontMetrics metrics(font());
    const int text_width = this->text_width();
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QSize contents(text_width, metrics.height());
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, contents, this);
}

QSize TextSpinBox::minimumSizeHint() const {
    return sizeHint();
}

}  // namespace quorvel::ui
