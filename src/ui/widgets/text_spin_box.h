#pragma once

// A spin box that takes any typed text: numbers are checked only when a conversion starts.
// The arrows and the Up and Down keys add or subtract the step from the number shown and stop
// at the ends of the range.

#include <optional>

#include <QAbstractSpinBox>
#include <QString>

namespace quorvel::ui {

class TextSpinBox : public QAbstractSpinBox {
    Q_OBJECT

  public:
    TextSpinBox(int minimum, int maximum, int step, int width_in_chars, QWidget* parent = nullptr);

    QString text_value() const;
    void set_text_value(const QString& text);
    // The number shown, as a whole number or a decimal with a full stop; none for other text.
    std::optional<double> shown_number() const;
    // The field the text is typed into.
    QLineEdit* text_edit() const { return lineEdit(); }

    int minimum() const { return minimum_; }
    int maximum() const { return maximum_; }
    int step() const { return step_; }

    // The box keeps its width in characters while there is room and otherwise gives way down
    // to what the widest number of its range needs. Called once the box has its style.
    void give_way_to_widest_number();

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
    // The pixels for the text: `width_in_chars` average characters and the cursor.
    int text_width() const;

    int minimum_;
    int maximum_;
    int step_;
    int width_in_chars_;
};

}  // namespace quorvel::ui
