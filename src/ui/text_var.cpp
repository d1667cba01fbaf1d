/*
 * Keeps setting texts and the controls that show them in step, in both directions. A control's
 * user-only signal calls TextVar::set(), whose changed() signal then updates the other bound
 * controls with their own signals blocked. Two things stop the echo: set() ignores an equal text,
 * and the update functions emit nothing. TextSpinBox joins in by turning typing and arrow steps
 * into one text_edited() signal. Control hooks stand apart from this and only observe events.
 */
#include "ui/text_var.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStyleOptionSpinBox>

#include "settings/catalogue.h"

namespace quorvel::ui {

TextVar::TextVar(QString value, QObject* parent) : QObject(parent), value_(std::move(value)) {}

std::string TextVar::get_utf8() const {
    return value_.toStdString();
}

void TextVar::set(const QString& value) {
    if (value == value_) {
        return;
    }
    // Stored before the signal goes out, so a handler that calls get() already reads the new text.
    value_ = value;
    Q_EMIT changed(value_);
}

void TextVar::set_utf8(std::string_view value) {
    set(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())));
}

TextSpinBox::TextSpinBox(int minimum, int maximum, int step, int width_in_chars, QWidget* parent)
    : QAbstractSpinBox(parent),
      minimum_(minimum),
      maximum_(maximum),
      step_(step),
      width_in_chars_(width_in_chars) {
    setKeyboardTracking(true);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    // textEdited comes from the user's typing and not from setText(), so text set by the program
    // is not reported as an edit.
    connect(lineEdit(), &QLineEdit::textEdited, this, &TextSpinBox::text_edited);
}

QString TextSpinBox::text_value() const {
    return lineEdit()->text();
}

// An equal text returns early because setText() would move the cursor to the end while the user
// types. Both objects are blocked: the line edit so that the base class does not react to the
// change, the spin box so that its own listeners hear nothing.
void TextSpinBox::set_text_value(const QString& text) {
    if (lineEdit()->text() == text) {
        return;
    }
    const QSignalBlocker block_self(this);
    const QSignalBlocker block_edit(lineEdit());
    lineEdit()->setText(text);
}

// Accepting every input lets half-typed or non-numeric text stay in the field; with the empty
// fixup() the base class has nothing to correct.
QValidator::State TextSpinBox::validate(QString&, int&) const {
    return QValidator::Acceptable;
}

void TextSpinBox::fixup(QString&) const {}

namespace {

// The number the user sees, as a whole number or a decimal with a full stop.
std::optional<double> shown_number(const QString& text) {
    const std::string utf8 = text.trimmed().toStdString();
    if (const auto whole = settings::read_whole_number(utf8)) {
        return static_cast<double>(*whole);
    }
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (ok && std::isfinite(value)) {
        return value;
    }
    return std::nullopt;
}

// Whole values lose their decimals, so 5.0 gives "5" and 2.5 stays "2.5". The 1e15 bound keeps the
// cast within long long, and 15 digits hide binary rounding noise.
QString number_text(double value) {
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        return QString::number(static_cast<long long>(value));
    }
    return QString::number(value, 'g', 15);
}

}  // namespace

// Text that is no number steps to the minimum, whatever the direction. Otherwise the result is
// clamped: with a range of 0 to 100 and a step of 5, one step up from 98 gives 103 and so 100.
void TextSpinBox::stepBy(int steps) {
    const std::optional<double> current = shown_number(text_value());
    double next = current ? *current + static_cast<double>(steps) * step_ : minimum_;
    next = std::clamp(next, static_cast<double>(minimum_), static_cast<double>(maximum_));
    const QString text = number_text(next);
    if (text != text_value()) {
        set_text_value(text);
        // set_text_value() is silent, so the edit is announced here by hand. It precedes
        // stepped(), so a handler of that signal finds the bound variable up to date.
        Q_EMIT text_edited(text);
    }
    Q_EMIT stepped();
}

QAbstractSpinBox::StepEnabled TextSpinBox::stepEnabled() const {
    if (!isEnabled() || isReadOnly()) {
        return StepNone;
    }
    const std::optional<double> current = shown_number(text_value());
    // Both arrows stay on for unreadable text, since either one brings in the minimum. A typed 150
    // above a maximum of 100 leaves only the down arrow.
    if (!current) {
        return StepUpEnabled | StepDownEnabled;
    }
    StepEnabled enabled = StepNone;
    if (*current < maximum_) {
        enabled |= StepUpEnabled;
    }
    if (*current > minimum_) {
        enabled |= StepDownEnabled;
    }
    return enabled;
}

QSize TextSpinBox::sizeHint() const {
    // Polishing first applies the style's font, on which the digit width depends.
    ensurePolished();
    const QFontMetrics metrics(font());
    const int text_width = width_in_chars_ * metrics.horizontalAdvance(QLatin1Char('0')) + 2;
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    const QSize contents(text_width, metrics.height());
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, contents, this);
}

QSize TextSpinBox::minimumSizeHint() const {
    return sizeHint();
}

// One way only, as a label has no edits to send back.
void bind_label(QLabel* label, TextVar* var) {
    label->setText(var->get());
    QObject::connect(var, &TextVar::changed, label, &QLabel::setText);
}

void bind_line_edit(QLineEdit* edit, TextVar* var) {
    edit->setText(var->get());
    QObject::connect(var, &TextVar::changed, edit, [edit](const QString& value) {
        // While the user types, the variable answers with the text the field already has; skipping
        // it keeps the cursor where it is.
        if (edit->text() != value) {
            const QSignalBlocker block(edit);
            edit->setText(value);
        }
    });
    QObject::connect(edit, &QLineEdit::textEdited, var, &TextVar::set);
}

namespace {

void show_in_combo(QComboBox* box, const QString& value) {
    const QSignalBlocker block(box);
    if (box->isEditable()) {
        if (box->currentText() != value) {
            const QSignalBlocker block_edit(box->lineEdit());
            box->setEditText(value);
        }
        return;
    }
    // A value that is not among the entries gives index -1, which leaves the list with nothing
    // selected.
    box->setCurrentIndex(box->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

}  // namespace

void bind_combo_box(QComboBox* box, TextVar* var) {
    show_in_combo(box, var->get());
    QObject::connect(var, &TextVar::changed, box,
                     [box](const QString& value) { show_in_combo(box, value); });
    // Registered before any handler of the drop-down, so that a handler of a pick already
    // sees the picked value.
    QObject::connect(box, &QComboBox::activated, var,
                     [box, var](int index) { var->set(box->itemText(index)); });
    // The line edit is connected as it is now, so the box must be made editable before it is
    // bound.
    if (box->isEditable()) {
        QObject::connect(box->lineEdit(), &QLineEdit::textEdited, var, &TextVar::set);
    }
}

void bind_spin_box(TextSpinBox* spin, TextVar* var) {
    spin->set_text_value(var->get());
    QObject::connect(var, &TextVar::changed, spin, &TextSpinBox::set_text_value);
    QObject::connect(spin, &TextSpinBox::text_edited, var, &TextVar::set);
}

void set_combo_entries(QComboBox* box, const QStringList& entries) {
    const QSignalBlocker block(box);
    const QSignalBlocker block_edit(box->lineEdit());
    // Read before clear(), which empties the field; adding entries to an empty box can also select
    // the first one. The text is put back at the end, even if it is not among the new entries.
    const QString text = box->currentText();
    box->clear();
    box->addItems(entries);
    if (box->isEditable()) {
        box->setEditText(text);
    }
}

namespace {

class ControlHookFilter : public QObject {
  public:
    ControlHookFilter(QObject* parent, ControlHooks hooks)
        : QObject(parent), hooks_(std::move(hooks)) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyRelease:
                // A held key sends repeated releases; only the real one counts. Each handler is
                // tested first because calling an empty std::function throws, so any of them may
                // be left unset.
                if (hooks_.key_released && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
                    hooks_.key_released();
                }
                break;
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                if ((key == Qt::Key_Return || key == Qt::Key_Enter) && hooks_.return_pressed) {
                    hooks_.return_pressed();
                }
                break;
            }
            case QEvent::FocusOut:
                // Opening a drop-down's own list does not take the focus from the control.
                if (hooks_.focus_lost &&
                    static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
                    hooks_.focus_lost();
                }
                break;
            default:
                break;
        }
        // The base filter returns false, which lets the event go on to the control after the
        // handler has run.
        return QObject::eventFilter(watched, event);
    }

  private:
    ControlHooks hooks_;
};

}  // namespace

// The control owns the filter, so the handlers last as long as the control, and whatever they
// capture must last as long too.
void install_control_hooks(QWidget* control, ControlHooks hooks) {
    control->installEventFilter(new ControlHookFilter(control, std::move(hooks)));
}

}  // namespace quorvel::ui
