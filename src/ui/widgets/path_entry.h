#pragma once

// A text entry for a folder path. While the user is not editing it, a path too long for the
// field shows its start and its last folder with the middle left out; the tooltip always holds
// the whole path. Editing shows and changes the real text, which the field never alters.

#include <QLineEdit>
#include <QString>

namespace quorvel::ui {

class PathEntry : public QLineEdit {
    Q_OBJECT

  public:
    // The field asks for room for `preferred_characters` average characters, so that a layout
    // short of room takes it from its other fields first.
    explicit PathEntry(int preferred_characters, QWidget* parent = nullptr);

    // What the field shows at this moment.
    QString shown_text() const;
    // The pixels of the field that show text.
    QRect text_area() const;
    // The field's width with room for `characters` average characters.
    int width_for(int characters) const;

    QSize sizeHint() const override;

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void sync_tooltip();

    int preferred_characters_;
};

}  // namespace quorvel::ui
