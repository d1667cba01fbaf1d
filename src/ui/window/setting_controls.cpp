/*
 * Describes the settings panel as data: one constant table holds, for each setting, its control's
 * kind, caption, grid cell, limits, text variable, stored field and handlers. The table is tied to
 * no window; it names variables, stored fields and handlers by pointers to members, so whoever
 * walks it must supply the QuorvelApp and the PanelValues to apply them to. Drop-down entries come
 * from small functions called with the application object, most of them listing a catalogue from
 * the settings and two listing the texts used recently. The buttons beside fields are separate
 * constants that their table entries point to.
 */
#include "ui/window/setting_controls.h"

#include <array>

#include "settings/catalogue.h"
#include "ui/text/qt_text.h"

namespace quorvel::ui {

namespace {

// Turns a list of options into the texts for a drop-down, in the order of the range, so the order
// in the catalogue is the order the user sees. An empty range gives an empty list. It takes both
// records that have a `name` member and plain entries that to_qstring accepts directly.
template <typename Range>
QStringList names_of(const Range& range) {
    QStringList names;
    for (const auto& entry : range) {
        // The test is made at compile time for the element type. It has to be `if constexpr`: with
        // an ordinary `if` both branches would have to compile, and an element without a `name`
        // would fail in the first one.
        if constexpr (requires { entry.name; }) {
            names.append(to_qstring(entry.name));
        } else {
            names.append(to_qstring(entry));
        }
    }
    return names;
}

// The output folder field keeps room for this many average characters wherever the window
// allows, and takes the room the other fields can spare up to the preferred width.
constexpr int FOLDER_PREFERRED_CHARACTERS = 40;

}  // namespace

// In the order in which the grid holds them, row by row; the order is also the order of the
// keyboard focus.
std::span<const QuorvelApp::SettingControl> QuorvelApp::setting_controls() {
    using settings::PanelValues;
    using App = QuorvelApp;
    // The buttons are static because the table keeps their addresses, which must stay valid after
    // this function returns. The number after the ButtonFit is the button's grid column, the first
    // one past its field: the folder field starts at column 8 and spans 3, so its button is in 8 +
    // 3 = 11. Change a field's column or span and this number has to change with it.
    static const SideButton choose_folder{"output_button",           "Choose", nullptr, 11,
                                          ButtonFit::GivesWay,       11,       {},      Sticky::E,
                                          &App::choose_output_folder};
    // The two "Clear" buttons are told apart by what they clear.
    static const SideButton clear_prefix{
        "clear_prefix_button",      "Clear", "Clear prefix", 11,
        ButtonFit::GivesWay,        1,       {0, 0, 12, 0},  Sticky::W,
        &App::clear_filename_prefix};
    // The watermark field starts at column 2 and spans 3, hence column 5 here. Unlike the other
    // two buttons, this one is Exact rather than GivesWay.
    static const SideButton clear_watermark{
        "clear_watermark_button",  "Clear", "Clear watermark", 7,
        ButtonFit::Exact,          5,       {0, 0, 12, 0},     Sticky::W,
        &App::clear_watermark_text};
    // Built on the first call and shared by all later ones. The array's length is written out: an
    // entry too many does not compile, but one too few leaves an empty entry at the end with null
    // pointers, so change the 12 along with the entries. Designated initialisers must follow the
    // order in which SettingControl declares its members, and members left out keep their
    // defaults. Cells must not overlap within a row: row 0 uses columns 0-1 for the goal, 2 to 7
    // for one setting each, 8-10 for the folder and 11 for its button. Number settings use one
    // handler for picking, editing and committing.
    static const std::array<SettingControl, 12> table{{
        {.name = "preset_box",
         .caption = "Goal",
         .kind = SettingKind::Choice,
         .var = &App::preset_var_,
         .stored = &PanelValues::preset,
         .row = 0,
         .column = 0,
         // Over the prefix field and its Clear button: the goals' long names then leave the
         // watermark field, below Format and Max width, the room for a shop name.
         .caption_span = 2,
         .field_span = 2,
         .field_right_pad = 12,
         .field_sticky = Sticky::EW,
         .characters = 20,
         .entries = [](const App&) { return names_of(settings::PRESETS); },
         .on_pick = &App::apply_preset},
        {.name = "format_box",
         .caption = "Format",
         .kind = SettingKind::Choice,
         .var = &App::output_format_var_,
         .stored = &PanelValues::output_format,
         .row = 0,
         .column = 2,
         .field_right_pad = 12,
         .characters = 8,
         .entries = [](const App&) { return names_of(settings::OUTPUT_FORMATS); },
         .on_pick = &App::on_output_format_changed},
        {.name = "width_entry",
         .caption = "Max width px (300-6000)",
         .caption_name = "width_label",
         .kind = SettingKind::Number,
         .var = &App::max_width_var_,
         .stored = &PanelValues::max_width,
         .row = 0,
         .column = 3,
         .field_right_pad = 2,
         .characters = 8,
         .minimum = settings::MAX_WIDTH_MIN,
         .maximum = settings::MAX_WIDTH_MAX,
         .step = 100,
         .on_pick = &App::on_numeric_setting_changed,
         .on_edit = &App::on_numeric_setting_changed,
         .on_commit = &App::on_numeric_setting_changed},
        // Beside the width, which it says how to read.
        {.name = "size_mode_box",
         .caption = "Size rule",
         .kind = SettingKind::Choice,
         .var = &App::size_mode_var_,
         .stored = &PanelValues::size_mode,
         .row = 0,
         .column = 4,
         .field_right_pad = 8,
         .characters = 12,
         .entries = [](const App&) { return names_of(settings::SIZE_MODE_OPTIONS); },
         .on_pick = &App::on_size_mode_changed},
        {.name = "quality_entry",
         .caption = "Quality (40-95)",
         .kind = SettingKind::Number,
         .var = &App::quality_var_,
         .stored = &PanelValues::quality,
         .row = 0,
         .column = 5,
         .field_right_pad = 12,
         .characters = 6,
         .minimum = settings::QUALITY_MIN,
         .maximum = settings::QUALITY_MAX,
         .step = 1,
         .on_pick = &App::on_numeric_setting_changed,
         .on_edit = &App::on_numeric_setting_changed,
         .on_commit = &App::on_numeric_setting_changed},
        {.name = "target_box",
         .caption = "Target size",
         .kind = SettingKind::Choice,
         .var = &App::target_size_var_,
         .stored = &PanelValues::target_size,
         .row = 0,
         .column = 6,
         .field_right_pad = 12,
         .characters = 9,
         .entries = [](const App&) { return names_of(settings::TARGET_SIZE_OPTIONS); },
         .on_pick = &App::on_target_size_changed},
        {.name = "custom_target_entry",
         .caption = "Custom KB (50-10000)",
         .caption_name = "custom_target_label",
         .kind = SettingKind::Number,
         .var = &App::custom_target_kb_var_,
         .stored = &PanelValues::custom_target_kb,
         .row = 0,
         .column = 7,
         .field_right_pad = 12,
         .characters = 8,
         .minimum = settings::CUSTOM_KB_MIN,
         .maximum = settings::CUSTOM_KB_MAX,
         .step = 50,
         .on_pick = &App::on_numeric_setting_changed,
         .on_edit = &App::on_numeric_setting_changed,
         .on_commit = &App::on_numeric_setting_changed},
        {.name = "output_entry",
         .caption = "Output folder",
         .kind = SettingKind::Folder,
         .var = &App::output_folder_var_,
         .stored = &PanelValues::output_folder,
         .row = 0,
         .column = 8,
         .caption_span = 3,
         .field_span = 3,
         .field_right_pad = 8,
         .field_sticky = Sticky::EW,
         .characters = FOLDER_PREFERRED_CHARACTERS,
         .on_commit = &App::on_output_folder_changed,
         .side_button = &choose_folder},
        {.name = "prefix_entry",
         .caption = "File name prefix",
         .kind = SettingKind::EditableChoice,
         .var = &App::filename_prefix_var_,
         .stored = &PanelValues::filename_prefix,
         .row = 2,
         .column = 0,
         .field_right_pad = 8,
         .field_sticky = Sticky::EW,
         .characters = 20,
         .entries = [](const App& app) { return to_qstring_list(app.recent_prefixes_); },
         .on_pick = &App::commit_filename_prefix,
         .on_edit = &App::on_filename_prefix_changed,
         .on_commit = &App::commit_filename_prefix,
         .side_button = &clear_prefix},
        {.name = "watermark_entry",
         .caption = "Watermark text",
         .kind = SettingKind::EditableChoice,
         .var = &App::watermark_text_var_,
         .stored = &PanelValues::watermark_text,
         .row = 2,
         .column = 2,
         .caption_span = 3,
         .field_span = 3,
         .field_right_pad = 8,
         .field_sticky = Sticky::EW,
         .characters = WATERMARK_SHOWN_CHARACTERS,
         .entries = [](const App& app) { return to_qstring_list(app.recent_watermarks_); },
         .on_pick = &App::commit_watermark_text,
         .on_edit = &App::on_watermark_text_changed,
         .on_commit = &App::commit_watermark_text,
         .side_button = &clear_watermark},
        {.name = "watermark_position_box",
         .caption = "Position",
         .kind = SettingKind::Choice,
         .var = &App::watermark_position_var_,
         .stored = &PanelValues::watermark_position,
         .row = 2,
         .column = 6,
         .field_right_pad = 12,
         .characters = 12,
         .entries = [](const App&) { return names_of(settings::WATERMARK_POSITION_OPTIONS); },
         .on_pick = &App::on_watermark_position_changed},
        {.name = "watermark_size_box",
         .caption = "Size",
         .kind = SettingKind::Choice,
         .var = &App::watermark_size_var_,
         .stored = &PanelValues::watermark_size,
         .row = 2,
         .column = 7,
         .field_right_pad = 12,
         .characters = 8,
         .entries = [](const App&) { return names_of(settings::WATERMARK_SIZE_OPTIONS); },
         .on_pick = &App::on_watermark_size_changed},
    }};
    // The span only points into the static array, so it stays valid until the program ends and
    // costs no copy. The functions for recent prefixes and watermarks read the application's lists
    // when they are called, so a caller that wants the current texts has to call them again after
    // those lists change.
    return table;
}

}  // namespace quorvel::ui
