#include "ui/text/elision.h"

#include <cmath>

#include <QFontMetricsF>
#include <QRegularExpression>

namespace quorvel::ui {

namespace {

const QString ELLIPSIS = QStringLiteral("…");

bool is_separator(QChar character) {
    return character == QLatin1Char('/') || character == QLatin1Char('\\');
}

qsizetype next_separator(const QString& text, qsizetype from) {
    for (qsizetype i = from; i < text.size(); ++i) {
        if (is_separator(text[i])) {
            return i;
        }
    }
    return -1;
}

// Measured to the fraction of a pixel: whole-pixel advances are rounded, and a text that
// overruns its room by less than a pixel still loses its last column.
bool fits(const QFontMetrics& metrics, const QString& text, int width) {
    return std::ceil(QFontMetricsF(metrics).horizontalAdvance(text)) <= width;
}

}  // namespace

QString elide_path(const QString& path, const QFontMetrics& metrics, int width) {
    if (fits(metrics, path, width)) {
        return path;
    }
    // The last folder with the separator before it; closing separators stay with it.
    qsizetype end = path.size();
    while (end > 0 && is_separator(path[end - 1])) {
        --end;
    }
    qsizetype last = end - 1;
    while (last >= 0 && !is_separator(path[last])) {
        --last;
    }
    // For "/data/work/photos/", last is 10, tail is "/photos/" and start becomes "/data/work", so
    // the result can be "/data/…/photos/".
    const QString tail = path.mid(last);
    // A last of 0 or -1 means that no folder stands before the tail, as in "/photos" or "photos".
    if (last <= 0 || !fits(metrics, ELLIPSIS + tail, width)) {
        return metrics.elidedText(path, Qt::ElideMiddle, width);
    }
    const QString start = path.left(last);
    qsizetype leading = 0;
    while (leading < start.size() && is_separator(start[leading])) {
        ++leading;
    }
    // Whole folders from the start, each with the separator after it, while they fit.
    QString head;
    for (qsizetype next = next_separator(start, leading); next >= 0;
         next = next_separator(start, next + 1)) {
        const QString candidate = start.left(next + 1);
        if (!fits(metrics, candidate + ELLIPSIS + tail, width)) {
            // Candidates only grow, so the first that does not fit ends the search.
            break;
        }
        head = candidate;
    }
    // Without room for a whole folder, as many of its first characters as fit.
    if (head.isEmpty()) {
        // The leading separators stay even when no character after them fits, so an absolute path
        // still looks like one.
        head = start.left(leading);
        for (qsizetype length = leading + 1; length <= start.size(); ++length) {
            const QString candidate = start.left(length);
            if (!fits(metrics, candidate + ELLIPSIS + tail, width)) {
                break;
            }
            head = candidate;
        }
    }
    return head + ELLIPSIS + tail;
}

QString elide_output_name(const QString& name, const QFontMetrics& metrics, int width) {
    if (fits(metrics, name, width)) {
        return name;
    }
    static const QRegularExpression kept_end(
        QStringLiteral("^(.+?)((?:_\\d+)?_prepared(?:_\\d+)?\\.[^.]+)$"));
    const QRegularExpressionMatch match = kept_end.match(name);
    if (match.hasMatch()) {
        const QString end = match.captured(2);
        // The two parts fit apart but may not together, each rounded on its own: the start
        // gives up a pixel more until the whole line fits.
        for (int room = width - metrics.horizontalAdvance(end);
             room >= metrics.horizontalAdvance(ELLIPSIS); --room) {
            QString shown = metrics.elidedText(match.captured(1), Qt::ElideRight, room) + end;
            if (fits(metrics, shown, width)) {
                return shown;
            }
        }
    }
    return metrics.elidedText(name, Qt::ElideMiddle, width);
}

}  // namespace quorvel::ui
