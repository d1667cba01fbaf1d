#pragma once

// The preview canvas: a fixed drawing area with a 1-pixel frame that shows either one picture
// or one text, centred on its centre. While its next picture is being made it is busy: the
// picture on show is veiled and a spinner turns over it, so that a name that changed at once
// above a picture that did not yet is not taken for a finished preview.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace quorvel::ui {

class PreviewCanvas : public QWidget {
    Q_OBJECT

  public:
    // A decode that ends sooner than this shows no busy sign, so that quick redraws do not
    // flicker.
    static constexpr int BUSY_SIGN_DELAY_MILLISECONDS = 150;
    static constexpr int SPINNER_STEP_MILLISECONDS = 80;
    static constexpr int SPINNER_STEPS = 12;

    PreviewCanvas(int width, int height, QWidget* parent = nullptr);

    void clear();
    // `description` says in words what the picture shows, for assistive technology.
    void show_picture(const QImage& picture, const QString& description);
    // `wrap_width` 0 keeps every line whole. The text is also the canvas's description.
    void show_text(const QString& text, const QColor& colour, const QFont& font, int wrap_width);

    // Busy from now until the next picture or text is shown, or until set idle.
    void set_busy(bool busy);
    bool is_busy() const { return busy_; }
    // The busy sign is on the canvas (only after the delay).
    bool shows_busy_sign() const { return busy_ && !busy_sign_delay_.isActive(); }

    QSize area_size() const { return {area_width_, area_height_}; }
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
    void paint_busy_sign(QPainter& painter) const;

    int area_width_;
    int area_height_;
    QImage picture_;
    QString text_;
    QColor text_colour_;
    QFont text_font_;
    int wrap_width_ = 0;
    bool busy_ = false;
    int spinner_step_ = 0;
    QTimer busy_sign_delay_;
    QTimer spinner_;
};

}  // namespace quorvel::ui
