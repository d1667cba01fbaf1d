/*
 * Turns drop-downs, spin boxes and one-line entries into what a screen reader can query and
 * operate. A request arrives at one of the three concrete classes, which answers value, state and
 * relations itself and passes the rest to QAccessibleWidget. Text requests go through
 * interface_cast to a shared text base, which asks the concrete class for its entry or shown text
 * on each call, so no copy of the field's content is kept here. Changes from assistive technology
 * are made on the widget itself, and the next query reads them back from there.
 */
#include "ui/accessibility/accessible_fields.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include "ui/widgets/text_spin_box.h"

namespace quorvel::ui {

namespace {

using Relations = QList<QPair<QAccessibleInterface*, QAccessible::Relation>>;

// Qt finds a field's caption only among the field's siblings; the window's captions sit in
// cells of their own, so every label of the window whose buddy is the field is asked.
Relations with_captions(Relations relations, QWidget* field, QAccessible::Relation match) {
    // The argument is a mask of the relations asked for. Unless labels are among them, the search
    // through the whole window is skipped.
    if (!(match & QAccessible::Label)) {
        return relations;
    }
    // The search starts at the top-level window and goes down through all nested widgets, so the
    // depth of the caption's cell does not matter.
    for (QLabel* label : field->window()->findChildren<QLabel*>()) {
        if (label->buddy() != field) {
            continue;
        }
        QAccessibleInterface* caption = QAccessible::queryAccessibleInterface(label);
        // QAccessibleWidget has already added a caption that is a sibling of the field. Without
        // this check such a caption would be listed twice.
        const bool known = std::any_of(relations.begin(), relations.end(), [&](const auto& r) {
            return r.first == caption && r.second == QAccessible::Label;
        });
        if (caption && !known) {
            relations.append({caption, QAccessible::Label});
        }
    }
    return relations;
}

// The text of a one-line entry, for reading and for editing. Edits go through the entry as
// typing does, so that everything bound to the user's edits follows them.
class LineEditText : public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
  public:
    // A one-line entry has at most one selection, so index 0 is the one that can give a range.
    // Without a selection both ends are 0, an empty range.
    void selection(int index, int* start, int* end) const override {
        *start = 0;
        *end = 0;
        if (index == 0 && edit()->hasSelectedText()) {
            *start = edit()->selectionStart();
            *end = *start + static_cast<int>(edit()->selectedText().size());
        }
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { edit()->deselect(); }
    void setSelection(int, int start, int end) override {
        // Ranges here run up to but not including the end, while QLineEdit takes a start and a
        // length: 2 to 5 becomes start 2, length 3.
        edit()->setSelection(start, end - start);
    }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    QString text(int start, int end) const override {
        // The end is again exclusive: for "12.50", the range 1 to 4 takes three characters and
        // gives "2.5".
        return edit()->text().mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(edit()->text().size()); }
    // Where the character stands while the text is not scrolled; for magnifiers.
    QRect characterRect(int offset) const override {
        // Measured on the text as displayed, which differs from the stored text when the entry
        // masks its input. The position just past the last character has no rectangle.
        const QString shown = edit()->displayText();
        if (offset < 0 || offset >= shown.size()) {
            return {};
        }
        QStyleOptionFrame option;
        option.initFrom(edit());
        const QRect area =
            edit()->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit());
        const QFontMetrics metrics(edit()->font());
        // The left edge is the width of all characters before this one: for offset 3, that of the
        // first three, added to where the style places the contents.
        const int left = area.left() + metrics.horizontalAdvance(shown.left(offset));
        const QRect local(left, area.top(), metrics.horizontalAdvance(shown.at(offset)),
                          area.height());
        // Assistive technology works in screen coordinates, so the local corner is mapped; the
        // size stays as it is.
        return {edit()->mapToGlobal(local.topLeft()), local.size()};
    }
    int offsetAtPoint(const QPoint& point) const override {
        return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
    }
    // The entry scrolls to keep its cursor in view, so moving the cursor to the end of the range
    // brings that end into sight.
    void scrollToSubstring(int, int end) override { edit()->setCursorPosition(end); }
    // The whole text is reported as a single run without attributes, so a reader that steps from
    // run to run is done after one.
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

    void deleteText(int start, int end) override {
        edit()->setSelection(start, end - start);
        edit()->del();
    }
    void insertText(int offset, const QString& text) override {
        // Placing the cursor also drops any selection, which insert would otherwise replace.
        edit()->setCursorPosition(offset);
        edit()->insert(text);
    }
    void replaceText(int start, int end, const QString& text) override {
        // Insert replaces what is selected, so removal and insertion are one edit: replacing 1 to
        // 3 of "1234" by "9" gives "194".
        edit()->setSelection(start, end - start);
        edit()->insert(text);
    }

  protected:
    // The concrete class supplies the entry: the widget itself for a line edit, the inner text
    // field for a spin box.
    virtual QLineEdit* edit() const = 0;

    // The caller gets an untyped pointer and reads it as the interface it asked for, so each cast
    // must pick out the matching base; a plain `this` would point at another part of the object.
    // Null means that the type is not a text interface and the caller should ask its own base
    // class.
    void* text_interface_cast(QAccessible::InterfaceType type) {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        if (type == QAccessible::EditableTextInterface) {
            return static_cast<QAccessibleEditableTextInterface*>(this);
        }
        return nullptr;
    }
};

// A text that can be read but not edited or selected; Orca reads a drop-down's chosen entry
// from its text.
class ShownText : public QAccessibleTextInterface {
  public:
    void selection(int, int* start, int* end) const override {
        *start = 0;
        *end = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override { return shown_text().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(shown_text().size()); }
    QRect characterRect(int) const override { return {}; }
    // With no character positions to offer, this answers -1 for every point, in keeping with the
    // empty rectangles above.
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

  protected:
    virtual QString shown_text() const = 0;
};

// A drop-down named by its caption, as Qt names it on Windows and macOS; its chosen entry or
// typed text is its value, and the text it shows. Its children are its list and, when
// editable, its text field.
class CaptionedComboBox : public QAccessibleWidget, public ShownText {
  public:
    explicit CaptionedComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    using ShownText::text;

    // The cast holds because the constructor accepts nothing but a QComboBox.
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }

    // The list is child 0 and the text field child 1. The numbering must agree in childCount,
    // child and indexOfChild, and the count changes when the box is made editable or not.
    int childCount() const override { return box()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) {
            return QAccessible::queryAccessibleInterface(box()->view());
        }
        if (index == 1 && box()->isEditable()) {
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        }
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Children are recognised by the widget they stand for, so the answer does not depend on
        // which interface object is passed in.
        if (child->object() == box()->view()) {
            return 0;
        }
        if (box()->isEditable() && child->object() == box()->lineEdit()) {
            return 1;
        }
        return -1;
    }
    // The point is in screen coordinates. Only the text field can be hit; null elsewhere leaves
    // the drop-down itself as the answer.
    QAccessibleInterface* childAt(int x, int y) const override {
        if (box()->isEditable()) {
            const QLineEdit* edit = box()->lineEdit();
            if (QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size()).contains(x, y)) {
                return child(1);
            }
        }
        return nullptr;
    }
    // The editable drop-down holds the focus for its text field, which is what is typed in.
    QAccessibleInterface* focusChild() const override {
        return box()->isEditable() ? child(1) : nullptr;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return box()->currentText();
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        // The visible list is what counts as expanded, the same test by which doAction chooses
        // between opening and closing.
        state.expanded = box()->view()->isVisible();
        state.editable = box()->isEditable();
        return state;
    }
    Relations relations(QAccessible::Relation match) const override {
        return with_captions(QAccessibleWidget::relations(match), widget(), match);
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    // Both offered actions do the same: they open a closed list and close an open one. Any other
    // name is ignored.
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) {
            return;
        }
        if (box()->view()->isVisible()) {
            box()->hidePopup();
        } else {
            box()->showPopup();
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // An editable drop-down's text is its text field's.
    void* interface_cast(QAccessible::InterfaceType type) override {
        // For an editable box the request falls through to the base class, which has no text
        // interface, so readers turn to child 1 for the text.
        if (type == QAccessible::TextInterface && !box()->isEditable()) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

  protected:
    QString shown_text() const override { return box()->currentText(); }
};

// A field that is one control to assistive technology: the widgets inside it (its text field,
// its focus ring) are parts of it, not children.
class LeafField : public QAccessibleWidget {
  public:
    using QAccessibleWidget::QAccessibleWidget;

    // The four overrides must agree that there are no children; otherwise a reader could reach an
    // inner widget through one call and not find it through another.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

// A spin box named by its caption: its number, range and step as values, and its text as
// text, since any text may be typed into it.
class CaptionedSpinBox : public LeafField, public QAccessibleValueInterface, public LineEditText {
  public:
    explicit CaptionedSpinBox(TextSpinBox* spin) : LeafField(spin, QAccessible::SpinBox) {}

    using LineEditText::text;
    QString text(QAccessible::Text t) const override {
        // The value is given as the spin box words it, which also covers text that is no number;
        // currentValue gives the number alone.
        if (t == QAccessible::Value) {
            return spin()->text_value();
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.editable = true;
        return state;
    }
    Relations relations(QAccessible::Relation match) const override {
        return with_captions(QAccessibleWidget::relations(match), widget(), match);
    }

    // A text that is no number has no value.
    QVariant currentValue() const override {
        // An empty result becomes an invalid QVariant and not 0, which would be taken for a real
        // number.
        const std::optional<double> number = spin()->shown_number();
        return number ? QVariant(*number) : QVariant();
    }
    // The number is brought into range and put in place of the whole text, as if typed: with a
    // range of 1 to 100, a request for 250 enters "100". Something that does not convert to a
    // number changes nothing.
    void setCurrentValue(const QVariant& value) override {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (ok) {
            edit()->selectAll();
            // Fifteen significant digits keep binary rounding out of the text: 0.30000000000000004
            // is entered as "0.3".
            edit()->insert(QString::number(
                std::clamp<double>(number, spin()->minimum(), spin()->maximum()), 'g', 15));
        }
    }
    QVariant maximumValue() const override { return spin()->maximum(); }
    QVariant minimumValue() const override { return spin()->minimum(); }
    QVariant minimumStepSize() const override { return spin()->step(); }

    QStringList actionNames() const override {
        // The base class's own actions stay on offer, so doAction must hand on every name that is
        // not one of the two steps.
        return QAccessibleWidget::actionNames() << increaseAction() << decreaseAction();
    }
    void doAction(const QString& action) override {
        if (action == increaseAction()) {
            spin()->stepUp();
        } else if (action == decreaseAction()) {
            spin()->stepDown();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The value interface is tried first, then the two text interfaces, then whatever the base
        // class offers, such as its actions.
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        if (void* text = text_interface_cast(type)) {
            return text;
        }
        return QAccessibleWidget::interface_cast(type);
    }

  private:
    TextSpinBox* spin() const { return static_cast<TextSpinBox*>(widget()); }
    QLineEdit* edit() const override { return spin()->text_edit(); }
};

// A one-line entry whose value and readable text are both its stored text. Being a leaf, it hides
// any widgets that QLineEdit places inside itself.
class CaptionedLineEdit : public LeafField, public LineEditText {
  public:
    explicit CaptionedLineEdit(QLineEdit* edit) : LeafField(edit, QAccessible::EditableText) {}

    using LineEditText::text;
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            return edit()->text();
        }
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The two flags are opposites and are read from the entry on each query, so a later change
        // of its read-only setting shows at once.
        state.editable = !edit()->isReadOnly();
        state.readOnly = edit()->isReadOnly();
        return state;
    }
    Relations relations(QAccessible::Relation match) const override {
        return with_captions(QAccessibleWidget::relations(match), widget(), match);
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (void* text = text_interface_cast(type)) {
            return text;
        }
        return QAccessibleWidget::interface_cast(type);
    }

  private:
    QLineEdit* edit() const override { return static_cast<QLineEdit*>(widget()); }
};

}  // namespace

// The new interface is handed over to the caller; nothing here keeps or deletes it. The same holds
// for the two functions below.
QAccessibleInterface* accessible_combo_box(QComboBox* box) {
    return new CaptionedComboBox(box);
}

QAccessibleInterface* accessible_spin_box(TextSpinBox* spin) {
    return new CaptionedSpinBox(spin);
}

QAccessibleInterface* accessible_line_edit(QLineEdit* edit) {
    return new CaptionedLineEdit(edit);
}

}  // namespace quorvel::ui
