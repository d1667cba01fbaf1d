#pragma once

// What assistive technology reads of the window. Qt's own interfaces name a drop-down on Linux
// by its chosen entry, link a caption to its field only when both share a parent widget, and
// report an item view as neither focusable nor multi-selectable; the window's captions and
// fields sit in cells of their own. The interfaces installed here name every field by its
// caption and link the two wherever they sit, and give the image list, the preview canvas and
// the status line the roles and states that screen readers act on.

#include <functional>

#include <QAccessible>
#include <QString>

class QAccessibleEvent;
class QComboBox;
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
// set (tests set one, as Qt posts nothing while no screen reader is listening). Within
// SilentChanges it is not posted.
void post_accessibility_event(QAccessibleEvent& event);
using AccessibilityListener = std::function<void(QAccessibleEvent& event)>;
void set_accessibility_listener(AccessibilityListener listener);

// While one is alive, the changes the program makes raise no events for assistive technology,
// Qt's own included: a batch updates the list, the preview, the bar and the status for every
// photo, which a screen reader would read out or fall behind on. Only what announce and speak
// post goes out meanwhile. Scopes may nest; the UI thread's only.
class SilentChanges {
  public:
    SilentChanges();
    ~SilentChanges();
    SilentChanges(const SilentChanges&) = delete;
    SilentChanges& operator=(const SilentChanges&) = delete;
};

// Has a screen reader say `text` through `notification`, which is named by it: Orca reads a
// notification when it is shown, and Qt 6.4 has no announcement of its own, so the
// notification is shown anew.
void announce(QWidget* notification, const QString& text);

// Has a screen reader say `text` once, apart from any control: through a notification that is
// never on screen, in `status_bar`, so that it is read as a status and not as a notification.
void speak(QWidget* status_bar, const QString& text);

// The entry that the user chooses in a closed drop-down with the keyboard is spoken (through
// speak): Orca reads a drop-down's new entry only through a selection interface, which Qt 6.4
// does not offer on Linux. Entries chosen in the open list are read there.
void speak_chosen_entries(QComboBox* box, QWidget* status_bar);

}  // namespace quorvel::ui
