#pragma once

// What assistive technology reads of the window. Qt's own interfaces name a drop-down on Linux
// by its chosen entry, link a caption to its field only when both share a parent widget, and
// report an item view as neither focusable nor multi-selectable; the window's captions and
// fields sit in cells of their own. The interfaces installed here name every field by its
// caption and link the two wherever they sit, and give the image list, the preview canvas and
// the status line the roles and states that screen readers act on.

#include <functional>

#include <QAccessible>

class QAccessibleEvent;
class QLabel;
class QWidget;

namespace quorvel::ui {

// Installs the window's interfaces for the whole program; later calls do nothing.
void install_window_accessibility();

// The caption names the field and is its label for assistive technology (labelled-by on the
// field, label-for on the caption), whichever cells of the layout they sit in.
void link_caption(QLabel* caption, QWidget* field);

// Assistive technology sees `widget` in this role, named by its accessible name or, for a
// label, by its text. Set before the widget is first asked for.
void set_accessible_role(QWidget* widget, QAccessible::Role role);

// Posts an event of the window's own to assistive technology, and to the listener if one is
// set (tests set one, as Qt posts nothing while no screen reader is listening).
void post_accessibility_event(QAccessibleEvent& event);
using AccessibilityListener = std::function<void(QAccessibleEvent& event)>;
void set_accessibility_listener(AccessibilityListener listener);

// Has a screen reader announce what `notification` says now: Orca reads a notification when
// it is shown, and Qt 6.4 has no announcement of its own, so the notification is shown anew.
void announce(QWidget* notification);

}  // namespace quorvel::ui
