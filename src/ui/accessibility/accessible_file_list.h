#pragma once

// The image list as assistive technology sees it: a focusable, multi-selectable list whose
// rows are named by their file names and described by their full paths.

class QAccessibleInterface;
class QListWidget;

namespace quorvel::ui {

QAccessibleInterface* accessible_file_list(QListWidget* list);

}  // namespace quorvel::ui
