#pragma once

// The accessible interfaces of the settings fields: drop-downs, spin boxes and the folder
// entry, each named by its caption and labelled by it.

class QAccessibleInterface;
class QComboBox;
class QLineEdit;

namespace quorvel::ui {

class TextSpinBox;

QAccessibleInterface* accessible_combo_box(QComboBox* box);
QAccessibleInterface* accessible_spin_box(TextSpinBox* spin);
QAccessibleInterface* accessible_line_edit(QLineEdit* edit);

}  // namespace quorvel::ui
