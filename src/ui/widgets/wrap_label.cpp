/*
 * Breaks the label's text into lines with QTextLayout and uses those same breaks for measuring and
 * for painting. The size hints ask for a fixed number of lines in height, and for a width found
 * from the text, the reserved text or the fixed room. Painting breaks the text again at the actual
 * width, shortens what exceeds the last line, sets the tooltip and draws each line itself.
 */
#include "ui/widgets/wrap_label.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QPainter>
#include <QTextLayout>

namespace quorvel::ui {

WrapLabel::WrapLabel(const QString& text, int max_lines)
    : QLabel(text),
      max_lines_(max_lines),
      shortener_([](const QString& rest, const QFontMetrics& metrics, int width) {
          return metrics.elidedText(rest, Qt::ElideMiddle, width);
      }) {}

void WrapLabel::set_max_lines(int lines) {
    if (lines != max_lines_) {
        max_lines_ = lines;
        updateGeometry();
        update();
    }
}

void WrapLabel::set_shortener(Shortener shortener) {
    shortener_ = std::move(shortener);
    // The size hints never call the shortener, so a repaint is enough and the layout need not run
    // again.
    update();
}

void WrapLabel::set_fixed_room(int width) {
    fixed_width_ = width;
    updateGeometry();
}

void WrapLabel::keep_room_for(const QString& text) {
    room_text_ = text;
    updateGeometry();
}

QSize WrapLabel::sizeHint() const {
    // The style may change the font, so it has to be applied before anything is measured.
    ensurePolished();
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // The height counts every permitted line, even for short or empty text: with two lines it is
    // one font height plus one line spacing, and the margins.
    const int height = metrics.height() + (max_lines_ - 1) * metrics.lineSpacing() + margins.top() +
                       margins.bottom();
    if (fixed_width_ >= 0) {
        return {fixed_width_, height};
    }
    const int natural = std::max(natural_width(text()), natural_width(room_text_));
    return {natural + margins.left() + margins.right(), height};
}

QSize WrapLabel::minimumSizeHint() const {
    const QSize hint = sizeHint();
    if (fixed_width_ >= 0) {
        return hint;
    }
    const QMargins margins = contentsMargins();
    const int narrowest = std::max(narrowest_width(text()), narrowest_width(room_text_));
    return {narrowest + margins.left() + margins.right(), hint.height()};
}

// Whole pixels that hold the text's fractional width, so that one line stays one line.
int WrapLabel::natural_width(const QString& content) const {
    if (content.isEmpty()) {
        return 0;
    }
    const QRectF line = QFontMetricsF(font()).boundingRect(
        QRectF(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::AlignLeft | Qt::AlignTop, content);
    return static_cast<int>(std::ceil(line.width()));
}

// The fewest pixels at which `content` takes no more than max_lines_ lines.
int WrapLabel::narrowest_width(const QString& content) const {
    int narrowest = natural_width(content);
    if (max_lines_ > 1) {
        // Halves the range until both ends meet, relying on a wider line never needing more
        // breaks. From a natural width of 200 it first tries 100: if the text fits there, 100 is
        // the new upper end, otherwise 101 is the new lower end. Empty text starts at 0 and skips
        // the search.
        int low = 1;
        while (low < narrowest) {
            const int middle = low + (narrowest - low) / 2;
            if (broken_lines(content, middle).size() <= max_lines_) {
                narrowest = middle;
            } else {
                low = middle + 1;
            }
        }
    }
    return narrowest;
}

QStringList WrapLabel::shown_lines() const {
    const int width = contentsRect().width();
    return shown_lines(broken_lines(width), width);
}

QStringList WrapLabel::shown_lines(QStringList lines, int width) const {
    if (lines.size() > max_lines_) {
        // The pieces still hold the spaces they were broken at, so joining them with nothing
        // between restores the text. With two lines allowed and four broken, the first stays and
        // the other three become one shortened line.
        const QString rest = lines.mid(max_lines_ - 1).join(QString());
        lines = lines.mid(0, max_lines_ - 1);
        lines.append(shortener_(rest, QFontMetrics(font()), width));
    }
    for (QString& line : lines) {
        while (line.endsWith(QLatin1Char(' '))) {
            line.chop(1);
        }
    }
    return lines;
}

void WrapLabel::paintEvent(QPaintEvent* event) {
    // The frame only: QLabel would draw its text unwrapped, and the lines are drawn here.
    QFrame::paintEvent(event);  // NOLINT(bugprone-parent-virtual-call)
    const QRect area = contentsRect();
    const QFontMetrics metrics(font());
    const QStringList broken = broken_lines(area.width());
    const QStringList lines = shown_lines(broken, area.width());
    const QString tip = broken.size() > max_lines_ ? text() : QString();
    // Set only when it differs, so that repeated paints do not send needless tooltip changes.
    if (toolTip() != tip) {
        setToolTip(tip);
    }
    const int block =
        metrics.height() + (static_cast<int>(lines.size()) - 1) * metrics.lineSpacing();
    int top = area.top();
    if (alignment() & Qt::AlignBottom) {
        // QRect's bottom is the last row inside it: an area of 40 rows from 0 ends at 39, so a
        // block of 30 starts at 10.
        top = area.bottom() + 1 - block;
    } else if (!(alignment() & Qt::AlignTop)) {
        top += (area.height() - block) / 2;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    for (const QString& line : lines) {
        painter.drawText(QRect(area.left(), top, area.width(), metrics.height()),
                         static_cast<int>(alignment() & Qt::AlignHorizontal_Mask) |
                             Qt::AlignVCenter | Qt::TextSingleLine,
                         line);
        top += metrics.lineSpacing();
    }
}

QStringList WrapLabel::broken_lines(int width) const {
    return broken_lines(text(), width);
}

QStringList WrapLabel::broken_lines(const QString& content, int width) const {
    QStringList lines;
    if (content.isEmpty()) {
        return lines;
    }
    QTextLayout layout(content, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides how much text the line takes, so it must be set before the start and
        // length are read and before the next line is created.
        line.setLineWidth(width);
        lines.append(content.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

}  // namespace quorvel::ui
