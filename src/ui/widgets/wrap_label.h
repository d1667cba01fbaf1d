#pragma once

// A label that keeps its text on one line while it has room and otherwise breaks it onto up to
// a number of lines, at spaces where it can and inside a long word where it must. Text that
// still does not fit (only a label given less room than it asks for can get there) has its
// last line shortened, and the tooltip then shows it whole.

#include <functional>

#include <QFontMetrics>
#include <QLabel>
#include <QString>
#include <QStringList>

namespace quorvel::ui {

class WrapLabel : public QLabel {
    Q_OBJECT

  public:
    // What is left for the last line, shortened to `width` pixels.
    using Shortener =
        std::function<QString(const QString& rest, const QFontMetrics& metrics, int width)>;

    WrapLabel(const QString& text, int max_lines);

    int max_lines() const { return max_lines_; }
    void set_max_lines(int lines);

    // The last line gives way in its middle unless told otherwise.
    void set_shortener(Shortener shortener);

    // From now on the label asks for `width` pixels and the height of all its lines, whatever
    // its text, so that nothing around it moves when the text changes.
    void set_fixed_room(int width);

    // The label also asks for the room that `text` would take, where that is more than its own
    // text's, so that nothing around it moves when it comes to show `text`.
    void keep_room_for(const QString& text);

    // The lines as they are drawn at the label's present width.
    QStringList shown_lines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QStringList broken_lines(int width) const;
    QStringList broken_lines(const QString& content, int width) const;
    int natural_width(const QString& content) const;
    int narrowest_width(const QString& content) const;
    // `lines` as broken at `width`, with what exceeds the last line shortened.
    QStringList shown_lines(QStringList lines, int width) const;

    int max_lines_;
    int fixed_width_ = -1;
    QString room_text_;
    Shortener shortener_;
};

}  // namespace quorvel::ui
