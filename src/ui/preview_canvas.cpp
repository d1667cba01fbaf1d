/*
 * Draws either a picture or a text in the middle of a framed area. The show methods and clear()
 * only store what to show and ask for a repaint; paintEvent() later draws the frame and hands the
 * area inside it to paint_area(). Both show methods start with clear(), so a picture and a text
 * are not held together.
 */
#include "ui/preview_canvas.h"

#include <QFontMetrics>
#include <QPainter>

namespace quorvel::ui {

namespace {

const QColor AREA_COLOUR(0xEE, 0xF2, 0xF5);
const QColor FRAME_COLOUR(0xD5, 0xDD, 0xE5);
constexpr int FRAME = 1;

}  // namespace

PreviewCanvas::PreviewCanvas(int width, int height, QWidget* parent)
    : QWidget(parent), area_width_(width), area_height_(height) {
    setFixedSize(width + 2 * FRAME, height + 2 * FRAME);
    // Qt skips erasing the background with this attribute, so paintEvent() has to cover the whole
    // widget, which its first fillRect does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PreviewCanvas::clear() {
    picture_ = QImage();
    text_.clear();
    update();
}

void PreviewCanvas::show_picture(const QImage& picture) {
    clear();
    picture_ = picture;
    update();
}

void PreviewCanvas::show_text(const QString& text, const QColor& colour, const QFont& font,
                              int wrap_width) {
    clear();
    text_ = text;
    text_colour_ = colour;
    text_font_ = font;
    wrap_width_ = wrap_width;
    update();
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
    // Without a wrap width the layout box is ten areas wide: an area of 300 gives 3000, so
    // ordinary lines do not wrap.
    const int width = wrap_width_ > 0 ? wrap_width_ : 10 * area_width_;
    const QRect bounds =
        QFontMetrics(text_font_).boundingRect(QRect(0, 0, width, 10 * area_height_), flags, text_);
    // Only the measured size is used, and drawing repeats the same flags so that lines break as
    // they were measured.
    const QRect placed(centre_x - bounds.width() / 2, centre_y - bounds.height() / 2,
                       bounds.width(), bounds.height());
    painter.drawText(placed, flags, text_);
}

void PreviewCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), FRAME_COLOUR);
    painter.translate(FRAME, FRAME);
    // Keeps a picture larger than the area from painting over the frame.
    painter.setClipRect(0, 0, area_width_, area_height_);
    paint_area(painter);
}

}  // namespace quorvel::ui
