/*
 * Paints a framed area with a picture or a text, and over it a spinner while the canvas is busy.
 * show_picture() and show_text() end the busy state and clear the old content before storing the
 * new. set_busy(true) starts a one-shot delay, whose end starts the repeating timer that turns the
 * spinner. paintEvent() draws frame, content and busy sign from the stored state, in that order.
 */
#include "ui/preview/preview_canvas.h"

#include <cmath>
#include <numbers>

#include <QAccessible>
#include <QFontMetrics>
#include <QPainter>

#include "ui/accessibility/accessibility.h"

namespace quorvel::ui {

namespace {

const QColor AREA_COLOUR(0xEE, 0xF2, 0xF5);
const QColor FRAME_COLOUR(0xD5, 0xDD, 0xE5);
constexpr int FRAME = 1;

// The veil lets the old picture show through; the spinner's dots stand out on it as the
// window's blue does on white.
const QColor VEIL_COLOUR(0xFF, 0xFF, 0xFF, 150);
const QColor SPINNER_BACKDROP(0xFF, 0xFF, 0xFF, 235);
const QColor SPINNER_COLOUR(0x17, 0x69, 0xE0);
constexpr int SPINNER_RADIUS = 14;
constexpr int SPINNER_DOT = 3;

}  // namespace

PreviewCanvas::PreviewCanvas(int width, int height, QWidget* parent)
    : QWidget(parent), area_width_(width), area_height_(height) {
    setFixedSize(width + 2 * FRAME, height + 2 * FRAME);
    // Qt no longer erases the background before painting, so paintEvent() has to cover every
    // pixel; its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    busy_sign_delay_.setSingleShot(true);
    busy_sign_delay_.setInterval(BUSY_SIGN_DELAY_MILLISECONDS);
    connect(&busy_sign_delay_, &QTimer::timeout, this, [this] {
        spinner_.start();
        // The end of the delay makes shows_busy_sign() true, but only a repaint brings the sign
        // onto the screen.
        update();
    });
    spinner_.setInterval(SPINNER_STEP_MILLISECONDS);
    connect(&spinner_, &QTimer::timeout, this, [this] {
        spinner_step_ = (spinner_step_ + 1) % SPINNER_STEPS;
        update();
    });
}

// The busy state is left alone; the show methods end it themselves.
void PreviewCanvas::clear() {
    picture_ = QImage();
    text_.clear();
    update();
}

void PreviewCanvas::show_picture(const QImage& picture, const QString& description) {
    set_busy(false);
    clear();
    picture_ = picture;
    setAccessibleDescription(description);
    update();
}

void PreviewCanvas::show_text(const QString& text, const QColor& colour, const QFont& font,
                              int wrap_width) {
    set_busy(false);
    // The old picture has to go, because paint_area() draws a picture whenever there is one and
    // would not reach the text.
    clear();
    text_ = text;
    text_colour_ = colour;
    text_font_ = font;
    wrap_width_ = wrap_width;
    setAccessibleDescription(text);
    update();
}

void PreviewCanvas::set_busy(bool busy) {
    // A repeated call neither restarts the delay nor sends another event.
    if (busy == busy_) {
        return;
    }
    busy_ = busy;
    if (busy) {
        spinner_step_ = 0;
        busy_sign_delay_.start();
    } else {
        // Work may end before or after the delay has run out, so both timers are stopped.
        busy_sign_delay_.stop();
        spinner_.stop();
        update();
    }
    QAccessible::State changed;
    // The event names the flags that changed, not their new values, so busy is set here in both
    // directions.
    changed.busy = true;
    QAccessibleStateChangeEvent event(this, changed);
    post_accessibility_event(event);
}

void PreviewCanvas::paint_area(QPainter& painter) const {
    painter.fillRect(0, 0, area_width_, area_height_, AREA_COLOUR);
    const int centre_x = area_width_ / 2;
    const int centre_y = area_height_ / 2;
    if (!picture_.isNull()) {
        painter.drawImage(centre_x - picture_.width() / 2, centre_y - picture_.height() / 2,
                          picture_);
        return;
    }
    if (text_.isEmpty()) {
        return;
    }
    painter.setFont(text_font_);
    painter.setPen(text_colour_);
    const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    // A width ten times the area's stands in for no wrapping, since the word-wrap flag stays on.
    const int width = wrap_width_ > 0 ? wrap_width_ : 10 * area_width_;
    // Measuring and drawing must use the same font and flags, or the lines could break differently
    // from the measured block.
    const QRect bounds =
        QFontMetrics(text_font_).boundingRect(QRect(0, 0, width, 10 * area_height_), flags, text_);
    const QRect placed(centre_x - bounds.width() / 2, centre_y - bounds.height() / 2,
                       bounds.width(), bounds.height());
    painter.drawText(placed, flags, text_);
}

// A ring of dots whose brightest dot moves on with each step, on a round white backdrop in the
// middle of the veiled area.
void PreviewCanvas::paint_busy_sign(QPainter& painter) const {
    painter.fillRect(0, 0, area_width_, area_height_, VEIL_COLOUR);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(area_width_ / 2.0, area_height_ / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(SPINNER_BACKDROP);
    painter.drawEllipse(centre, SPINNER_RADIUS + 2.0 * SPINNER_DOT,
                        SPINNER_RADIUS + 2.0 * SPINNER_DOT);
    for (int dot = 0; dot < SPINNER_STEPS; ++dot) {
        // Steps since the dot was brightest: at step 2, dot 2 has age 0, dot 1 age 1 and dot 3 age
        // 11. Adding the count first keeps the remainder from going negative.
        const int age = (spinner_step_ - dot + SPINNER_STEPS) % SPINNER_STEPS;
        QColor colour = SPINNER_COLOUR;
        // The opacity falls from 1.0 at age 0 to 0.25 at age 11.
        colour.setAlphaF(static_cast<float>(1.0 - 0.75 * age / (SPINNER_STEPS - 1)));
        painter.setBrush(colour);
        const double angle = 2.0 * std::numbers::pi * dot / SPINNER_STEPS;
        // Since y grows downwards, dot 0 sits at the top and dot 3 at the right, so the ring runs
        // clockwise.
        const QPointF at = centre + QPointF(std::sin(angle), -std::cos(angle)) * SPINNER_RADIUS;
        painter.drawEllipse(at, SPINNER_DOT, SPINNER_DOT);
    }
}

void PreviewCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), FRAME_COLOUR);
    painter.translate(FRAME, FRAME);
    // The clip is given in the shifted coordinates, so it must follow the translation; it keeps an
    // oversized picture off the frame.
    painter.setClipRect(0, 0, area_width_, area_height_);
    paint_area(painter);
    if (shows_busy_sign()) {
        paint_busy_sign(painter);
    }
}

}  // namespace quorvel::ui
