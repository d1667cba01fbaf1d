/*
 * A list widget that derives its preferred size from its font and, on gaining focus, announces its
 * current row to accessibility tools.
 */
#include "ui/widgets/file_list_box.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QLatin1Char>
#include <QTimer>

#include "ui/accessibility/accessibility.h"

namespace quorvel::ui {

QSize FileListBox::sizeHint() const {
    const QFontMetrics metrics(font());
    const int frame = 2 * frameWidth();
    return {20 * metrics.horizontalAdvance(QLatin1Char('0')) + frame,
            10 * metrics.height() + frame};
}

void FileListBox::focusInEvent(QFocusEvent* event) {
    QListWidget::focusInEvent(event);
    // After the list's own focus event, which Qt posts once this handler has returned.
    QTimer::singleShot(0, this, [this] {
        // By the time the timer fires, the focus may have moved on or the current row be gone,
        // leaving nothing to announce.
        if (hasFocus() && currentIndex().isValid()) {
            QAccessibleEvent focus(this, QAccessible::Focus);
            focus.setChild(currentIndex().row());
            post_accessibility_event(focus);
        }
    });
}

}  // namespace quorvel::ui
