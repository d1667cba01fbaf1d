#pragma once

// The preview canvas: a fixed drawing area with a 1-pixel frame that shows either one picture
// or one text, centred on its centre.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QWidget>

namespace quorvel::ui {

class PreviewCanvas : public QWidget {
    Q_OBJECT

  public:
    PreviewCanvas(int width, int height, QWidget* parent = nullptr);

    void clear();
    void show_picture(const QImage& picture);
    // `wrap_width` 0 keeps every line whole.
    void show_text(const QString& text, const QColor& colour, const QFont& font, int wrap_width);

    bool has_picture() const { return !picture_.isNull(); }
    const QImage& picture() const { return picture_; }
    const QString& text() const { return text_; }
    const QColor& text_colour() const { return text_colour_; }
    const QFont& text_font() const { return text_font_; }
    int text_wrap_width() const { return wrap_width_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void paint_area(QPainter& painter) const;

    int area_width_;
    int area_height_;
    QImage picture_;
    QString text_;
    QColor text_colour_;
    QFont text_font_;
    int wrap_width_ = 0;
};

}  // namespace quorvel::ui
