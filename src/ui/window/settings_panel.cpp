/*
 * Carries out what follows when a setting changes. The text variables are the shared state: a
 * handler reads or writes them, brings the dependent captions, descriptions and controls in line,
 * asks for a new preview or name example where its setting calls for one, and saves. The update
 * functions derive what the window shows from those variables, so the variables have to be written
 * first. They also use the label and field pointers that the settings grid fills in, so the grid
 * must be built before a handler runs.
 */
#include <QDir>
#include <QLabel>

#include "engine/naming.h"
#include "settings/catalogue.h"
#include "settings/store.h"
#include "ui/text/qt_text.h"
#include "ui/widgets/text_spin_box.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

// Copies the goal's format, width, size rule, quality and target size over the current ones;
// prefix, watermark, output folder and custom KB value stay as they are. A goal that find_preset
// does not know counts as custom and overwrites nothing.
void QuorvelApp::apply_preset() {
    const std::string goal = preset_var_.get_utf8();
    const std::optional<settings::Preset> preset = settings::find_preset(goal);
    if (!preset) {
        update_preset_description();
        set_status(QStringLiteral("Custom mode selected. Enter your own output settings."));
        refresh_preview();
        save_settings();
        return;
    }
    output_format_var_.set_utf8(preset->format);
    max_width_var_.set_utf8(preset->width);
    size_mode_var_.set_utf8(settings::name_of(preset->size_mode));
    quality_var_.set_utf8(preset->quality);
    target_size_var_.set_utf8(preset->target_size);
    // These read the variables written above, so they cannot move before them: a goal without the
    // custom target, for instance, disables the KB field here.
    update_target_controls();
    update_preset_description();
    update_size_caption();
    update_further_goals_button();
    set_status(to_qstring(goal) + QStringLiteral(": ") + to_qstring(preset->description));
    refresh_preview();
    update_filename_example();
    save_settings();
}

void QuorvelApp::reset_default_settings() {
    // DEFAULT_PRESET must stay the name of a goal in the catalogue, since its values are read
    // below with no fallback.
    const std::optional<settings::Preset> standard =
        settings::find_preset(settings::DEFAULT_PRESET);
    preset_var_.set_utf8(settings::DEFAULT_PRESET);
    output_format_var_.set_utf8(standard->format);
    max_width_var_.set_utf8(standard->width);
    // The size rule has its own default here, while apply_preset takes it from the goal; the two
    // must agree if a reset is to match picking the default goal.
    size_mode_var_.set_utf8(settings::DEFAULT_SIZE_MODE);
    quality_var_.set_utf8(standard->quality);
    target_size_var_.set_utf8(standard->target_size);
    custom_target_kb_var_.set(QString::number(settings::DEFAULT_CUSTOM_TARGET_KB));
    filename_prefix_var_.set(QString());
    watermark_text_var_.set(QString());
    watermark_position_var_.set_utf8(settings::DEFAULT_WATERMARK_POSITION);
    watermark_size_var_.set_utf8(settings::DEFAULT_WATERMARK_SIZE);
    // Cleared before the updates below, which bring the goals button and the name example in line
    // with them.
    further_goals_.clear();
    name_pattern_.clear();
    keep_original_when_smaller_ = false;
    update_target_controls();
    update_preset_description();
    update_size_caption();
    update_further_goals_button();
    refresh_preview();
    update_filename_example();
    save_settings();
    set_status(
        QStringLiteral("Default settings restored. Selected images and output folder were kept."));
}

void QuorvelApp::on_output_format_changed() {
    refresh_preview();
    update_filename_example();
    save_settings();
}

void QuorvelApp::on_numeric_setting_changed() {
    refresh_preview();
    save_settings();
}

// A choice other than off or custom is quoted as it stands, so one reading "500 KB" gives "Target
// file size set to 500 KB."
void QuorvelApp::on_target_size_changed() {
    update_target_controls();
    const QString choice = target_size_var_.get();
    if (choice == to_qstring(settings::TARGET_OFF)) {
        set_status(QStringLiteral("Target file size is off."));
    } else if (choice == to_qstring(settings::TARGET_CUSTOM)) {
        set_status(QStringLiteral("Custom target selected. Enter the maximum size in KB."));
    } else {
        set_status(QStringLiteral("Target file size set to %1.").arg(choice));
    }
    save_settings();
    // The preview does not show the target size; the predicted result does.
    refresh_predicted_result();
}

void QuorvelApp::on_output_folder_changed() {
    update_filename_example();
    save_settings();
}

void QuorvelApp::choose_output_folder() {
    const QString chosen = seams_->choose_folder(root_, QStringLiteral("Choose output folder"),
                                                 output_folder_var_.get());
    // An empty answer keeps the old folder and saves nothing.
    if (chosen.isEmpty()) {
        return;
    }
    // Qt writes paths with forward slashes; on Windows C:/Photos/Out is shown as C:\Photos\Out.
    output_folder_var_.set(QDir::toNativeSeparators(chosen));
    update_filename_example();
    save_settings();
}

// Records the prefix among the recent ones, which on_filename_prefix_changed does not do, so that
// text still being typed stays out of the list.
void QuorvelApp::commit_filename_prefix() {
    recent_prefixes_ = settings::add_recent_text_value(
        filename_prefix_var_.get_utf8(), recent_prefixes_, settings::PREFIX_LENGTH_LIMIT);
    refresh_recent_text_dropdowns();
    update_filename_example();
    save_settings();
}

void QuorvelApp::on_filename_prefix_changed() {
    update_filename_example();
    save_settings();
}

void QuorvelApp::clear_filename_prefix() {
    filename_prefix_var_.set(QString());
    update_filename_example();
    save_settings();
    set_status(
        QStringLiteral("File name prefix cleared. Next output will use the original filename."));
}

// Works as commit_filename_prefix does, but renews the preview instead of the name example.
void QuorvelApp::commit_watermark_text() {
    recent_watermarks_ = settings::add_recent_text_value(
        watermark_text_var_.get_utf8(), recent_watermarks_, settings::WATERMARK_LENGTH_LIMIT);
    refresh_recent_text_dropdowns();
    refresh_preview();
    save_settings();
}

void QuorvelApp::on_watermark_text_changed() {
    refresh_preview();
    save_settings();
}

void QuorvelApp::clear_watermark_text() {
    watermark_text_var_.set(QString());
    refresh_preview();
    save_settings();
    set_status(QStringLiteral("Watermark text cleared."));
}

void QuorvelApp::on_watermark_position_changed() {
    refresh_preview();
    save_settings();
}

void QuorvelApp::on_watermark_size_changed() {
    refresh_preview();
    save_settings();
}

// Has to be called after code writes target_size_var_. Disabling the field leaves its number in
// place for the next time custom is chosen.
void QuorvelApp::update_target_controls() {
    // The label's style draws a disabled label in grey "#777777".
    const bool custom = target_size_var_.get() == to_qstring(settings::TARGET_CUSTOM);
    custom_target_entry_->setEnabled(custom);
    custom_target_label_->setEnabled(custom);
}

void QuorvelApp::update_preset_description() {
    const std::string goal = preset_var_.get_utf8();
    const std::optional<settings::Preset> preset = settings::find_preset(goal);
    preset_info_label_->setText(preset ? to_qstring(goal) + QStringLiteral(": ") +
                                             to_qstring(preset->description)
                                       : QStringLiteral("Custom: enter your own output settings."));
}

// The example label is bound to this variable, so setting it is enough to change the text on
// screen.
void QuorvelApp::update_filename_example() {
    filename_example_var_.set(QStringLiteral("Next output: ") +
                              to_qstring(next_output_name(name_pattern_)));
}

}  // namespace quorvel::ui
