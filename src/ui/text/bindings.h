#pragma once

// Binds a text variable two-way to the controls that show it: the user's edits set the
// variable, and setting the variable updates the control without raising its own events.

#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;

namespace quorvel::ui {

class TextSpinBox;
class TextVar;

void bind_label(QLabel* label, TextVar* var);
void bind_line_edit(QLineEdit* edit, TextVar* var);
// Read-only lists show the variable's value when it is one of their entries; editable ones
// show any text.
void bind_combo_box(QComboBox* box, TextVar* var);
void bind_spin_box(TextSpinBox* spin, TextVar* var);

// Replaces the entries of an editable drop-down without touching its text or raising events.
void set_combo_entries(QComboBox* box, const QStringList& entries);

}  // namespace quorvel::ui
