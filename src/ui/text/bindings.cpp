/*
 * Links a TextVar to controls through signals: changed carries a new value to the control, and the
 * editing signals of the controls that take input call set. For line edits and drop-downs the
 * circle is broken on the control's side, by listening to signals that Qt sends just for the
 * user's edits and by blocking the control's signals while a value is written into it.
 */
#include "ui/text/bindings.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "ui/text/text_var.h"
#include "ui/widgets/text_spin_box.h"

namespace quorvel::ui {

void bind_label(QLabel* label, TextVar* var) {
    label->setText(var->get());
    QObject::connect(var, &TextVar::changed, label, &QLabel::setText);
}

void bind_line_edit(QLineEdit* edit, TextVar* var) {
    edit->setText(var->get());
    QObject::connect(var, &TextVar::changed, edit, [edit](const QString& value) {
        // Typed text comes back here through changed; setting it again would move the cursor to
        // the end.
        if (edit->text() != value) {
            const QSignalBlocker block(edit);
            edit->setText(value);
        }
    });
    QObject::connect(edit, &QLineEdit::textEdited, var, &TextVar::set);
}

namespace {

void show_in_combo(QComboBox* box, const QString& value) {
    const QSignalBlocker block(box);
    if (box->isEditable()) {
        if (box->currentText() != value) {
            const QSignalBlocker block_edit(box->lineEdit());
            box->setEditText(value);
        }
        return;
    }
    // A value that is not in the list gives -1, which leaves the box with nothing selected.
    box->setCurrentIndex(box->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

}  // namespace

void bind_combo_box(QComboBox* box, TextVar* var) {
    show_in_combo(box, var->get());
    QObject::connect(var, &TextVar::changed, box,
                     [box](const QString& value) { show_in_combo(box, value); });
    // Registered before any handler of the drop-down, so that a handler of a pick already
    // sees the picked value.
    QObject::connect(box, &QComboBox::activated, var,
                     [box, var](int index) { var->set(box->itemText(index)); });
    if (box->isEditable()) {
        QObject::connect(box->lineEdit(), &QLineEdit::textEdited, var, &TextVar::set);
    }
}

void bind_spin_box(TextSpinBox* spin, TextVar* var) {
    spin->set_text_value(var->get());
    QObject::connect(var, &TextVar::changed, spin, &TextSpinBox::set_text_value);
    QObject::connect(spin, &TextSpinBox::text_edited, var, &TextVar::set);
}

void set_combo_entries(QComboBox* box, const QStringList& entries) {
    const QSignalBlocker block(box);
    const QSignalBlocker block_edit(box->lineEdit());
    // Read before clear, which empties the edit field; adding entries may then select the first
    // one, so the text is put back last.
    const QString text = box->currentText();
    box->clear();
    box->addItems(entries);
    if (box->isEditable()) {
        box->setEditText(text);
    }
}

}  // namespace quorvel::ui
