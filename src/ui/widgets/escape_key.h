#pragma once

// Esc in the window, which may mean many things: an open drop-down or pop-up closes with it,
// and an entry whose text was changed since it got the focus goes back to that text. Only an
// Esc that nothing else takes reaches the window's own action (stopping a batch), so that
// closing a list never stops the batch by accident.

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>

class QEvent;
class QLineEdit;
class QWidget;

namespace quorvel::ui {

class EscapeKey : public QObject {
  public:
    // `action` runs for an Esc that nothing else in `window` takes, and says whether it took
    // the key itself. The filter watches the whole program, as keys go to whatever has the
    // focus; it ends with `parent`, which must not outlive `window`.
    EscapeKey(QWidget* window, std::function<bool()> action, QObject* parent);
    ~EscapeKey() override;

    // The text field that `focused` types into, if any.
    static QLineEdit* text_field_of(QWidget* focused);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool take_escape(QWidget* target);

    QWidget* window_;
    std::function<bool()> action_;
    QPointer<QLineEdit> field_;
    QString text_at_focus_;
};

}  // namespace quorvel::ui
