#pragma once

// Text variables: one observable text per setting, shared two-way with the controls that show
// it. The user's edits in a control set the variable; setting the variable from the program
// updates every bound control without raising any of the controls' own events.

#include <functional>
#include <string>
#include <string_view>

#include <QAbstractSpinBox>
#include <QObject>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;

namespace quorvel::ui {

class TextVar : public QObject {
    Q_OBJECT

  public:
    explicit TextVar(QString value = {}, QObject* parent = nullptr);

    const QString& get() const { return value_; }
    std::string get_utf8() const;

    void set(const QString& value);
    void set_utf8(std::string_view value);

  Q_SIGNALS:
    void changed(const QString& value);

  private:
    QString value_;
};

// A spin box that takes any typed text: numbers are checked only when a conversion starts.
// The arrows and the Up and Down keys add or subtract the step from the number shown and stop
// at the ends of the range.
class TextSpinBox : public QAbstractSpinBox {
    Q_OBJECT

  public:
    TextSpinBox(int minimum, int maximum, int step, int width_in_chars, QWidget* parent = nullptr);

    QString text_value() const;
    void set_text_value(const QString& text);

    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int step() const { return step_; }

    QValidator::State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    void stepBy(int steps) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    // The user typed, or an arrow stepped the value.
    void text_edited(const QString& text);
    void stepped();

  protected:
    StepEnabled stepEnabled() const override;

  private:
    int minimum_;
    int maximum_;
    int step_;
    int width_in_chars_;
};

void bind_label(QLabel* label, TextVar* var);
void bind_line_edit(QLineEdit* edit, TextVar* var);
// Read-only lists show the variable's value when it is one of their entries; editable ones
// show any text.
void bind_combo_box(QComboBox* box, TextVar* var);
void bind_spin_box(TextSpinBox* spin, TextVar* var);

// Replaces the entries of an editable drop-down without touching its text or raising events.
void set_combo_entries(QComboBox* box, const QStringList& entries);

// Calls the handlers for key releases, loss of focus and the Return key on one control. The
// events still reach the control.
struct ControlHooks {
    std::function<void()> key_released;
    std::function<void()> focus_lost;
    std::function<void()> return_pressed;
};
void install_control_hooks(QWidget* control, ControlHooks hooks);

}  // namespace quorvel::ui
