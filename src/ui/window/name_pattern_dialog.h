#pragma once

// The dialog in which a name pattern is typed: what the tokens stand for, the pattern, the name
// it would give the selected photo, and, as the pattern is typed, why it cannot be used, with
// its Use button off until it can.

#include <functional>

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvel::ui {

class NamePatternDialog : public QDialog {
    Q_OBJECT

  public:
    // The name that the pattern gives the selected photo, for a pattern without a problem.
    using Example = std::function<QString(const QString& pattern)>;

    NamePatternDialog(QWidget* parent, const QString& pattern, Example example);

    QString pattern() const;
    QLineEdit* entry() const { return entry_; }
    QLabel* problem_label() const { return problem_; }
    QPushButton* use_button() const { return use_; }

  private:
    void check();

    Example example_;
    QLineEdit* entry_ = nullptr;
    QLabel* example_label_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* use_ = nullptr;
};

}  // namespace quorvel::ui
