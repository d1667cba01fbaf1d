/*
 * Draws a shortened path while the field lacks the focus and leaves the drawing to QLineEdit
 * otherwise. Only the picture is shortened: text() keeps the full path, which the tooltip also
 * shows.
 */
#include "ui/widgets/path_entry.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include "ui/text/elision.h"
#include "ui/widgets/styles.h"

namespace quorvel::ui {

namespace {

// A line edit draws its text this far in from each side of its contents.
constexpr int TEXT_MARGIN = 2;

}  // namespace

PathEntry::PathEntry(int preferred_characters, QWidget* parent)
    : QLineEdit(parent), preferred_characters_(preferred_characters) {}

// The program sets the text without signals, so the tooltip follows it when the field is
// drawn or asked for its tooltip.
void PathEntry::sync_tooltip() {
    // Setting a tooltip sends an event to the widget, so it is not done on every repaint.
    if (toolTip() != text()) {
        setToolTip(text());
    }
}

bool PathEntry::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // Must come before the base class call, which shows the tooltip.
        sync_tooltip();
    }
    return QLineEdit::event(event);
}

// Follows the line edit's own placing of its text, so that the path does not shift when the focus
// changes.
QRect PathEntry::text_area() const {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    return contents.marginsRemoved(textMargins()).adjusted(TEXT_MARGIN, 0, -TEXT_MARGIN, 0);
}

QString PathEntry::shown_text() const {
    if (hasFocus()) {
        return text();
    }
    return elide_path(text(), fontMetrics(), text_area().width());
}

// Adds back what text_area() takes off: 210 pixels of characters without text margins need
// contents of 214, and the style then adds the frame.
int PathEntry::width_for(int characters) const {
    ensurePolished();
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QMargins margins = textMargins();
    const QSize contents(
        character_width(this, characters) + 2 * TEXT_MARGIN + margins.left() + margins.right(),
        fontMetrics().height() + margins.top() + margins.bottom());
    return style()->sizeFromContents(QStyle::CT_LineEdit, &panel, contents, this).width();
}

QSize PathEntry::sizeHint() const {
    return {width_for(preferred_characters_), QLineEdit::sizeHint().height()};
}

void PathEntry::paintEvent(QPaintEvent* event) {
    sync_tooltip();
    const QString shown = shown_text();
    // Nothing was shortened, so the base class can paint, with cursor and selection.
    if (shown == text()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    // The base class would draw the full text as well, so only its panel is drawn here, through
    // the style, to keep the usual frame.
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect area = text_area();
    painter.setClipRect(area);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

}  // namespace quorvel::ui
