/*
 * Measures the size in the current font, digit widths across and line heights down, plus both
 * frame edges.
 */
#include "ui/widgets/file_list_box.h"

#include <QFontMetrics>
#include <QLatin1Char>

namespace quorvel::ui {

QSize FileListBox::sizeHint() const {
    const QFontMetrics metrics(font());
    const int frame = 2 * frameWidth();
    return {20 * metrics.horizontalAdvance(QLatin1Char('0')) + frame,
            10 * metrics.height() + frame};
}

}  // namespace quorvel::ui
