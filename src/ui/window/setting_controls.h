#pragma once

// The settings grid as one table: each setting's control with its object name, its caption,
// the text variable it shows, the settings file's field, its cell and the handlers it calls.
// The window builds, binds, connects, loads and saves the settings from this table alone.

#include <span>
#include <string>

#include <QStringList>

#include "settings/store.h"
#include "ui/widgets/themed_button.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

// Placement in a grid cell or a row, after the toolkit-neutral words of the layout:
// left- or right-aligned at natural size (SW: at the bottom left), or stretched.
enum class Sticky { W, SW, E, EW, NSEW };

struct Pad {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The watermark field shows a shop name of this many characters whole wherever the window
// has the room.
inline constexpr int WATERMARK_SHOWN_CHARACTERS = 30;

enum class SettingKind {
    Choice,          // a read-only drop-down: a pick calls `on_pick`
    EditableChoice,  // a drop-down of recent texts that takes typing
    Number,          // a number field; its arrows and keys call `on_pick`
    Folder,          // the output folder's path entry
};

// A button in the cell after a setting's field.
struct SideButton {
    const char* name;
    const char* text;
    // What assistive technology reads where the text alone does not tell the buttons apart.
    const char* accessible_name;
    int characters;
    ButtonFit fit;
    int column;
    Pad pad;
    Sticky sticky;
    void (QuorvelApp::*on_click)();
};

struct QuorvelApp::SettingControl {
    using VarField = TextVar QuorvelApp::*;
    using StoredField = std::string settings::PanelValues::*;

    const char* name;
    const char* caption;
    // The caption's own object name, where the window addresses it.
    const char* caption_name = nullptr;
    SettingKind kind;
    VarField var;
    StoredField stored;
    // The caption stands in `row`, the field below it; the caption's span may be wider than
    // the field's.
    int row;
    int column;
    int caption_span = 1;
    int field_span = 1;
    int field_right_pad;
    Sticky field_sticky = Sticky::W;
    // How many average characters wide the field is.
    int characters;
    // A drop-down's entries; a number field's range and step.
    QStringList (*entries)(const QuorvelApp& app) = nullptr;
    int minimum = 0;
    int maximum = 0;
    int step = 0;
    // A pick from the list, or a step of a number field's arrows.
    void (QuorvelApp::*on_pick)() = nullptr;
    // A key released in the field, and the field left (its focus lost or Return pressed).
    void (QuorvelApp::*on_edit)() = nullptr;
    void (QuorvelApp::*on_commit)() = nullptr;
    const SideButton* side_button = nullptr;
};

}  // namespace quorvel::ui
