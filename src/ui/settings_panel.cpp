/*
 * Keeps the line that shows the next output name in step with the settings panel. The name comes
 * from the engine's naming code, given the format, prefix, selected index, file list and output
 * folder as they are at the time of the call. Nothing is cached, so the method has to be called
 * again after one of these changes.
 */
#include "engine/naming.h"
#include "ui/qt_text.h"
#include "ui/quorvel_app.h"

namespace quorvel::ui {

void QuorvelApp::update_filename_example() {
    // The prefix and folder are passed as they stand in the variables, without trimming here.
    const std::string name = engine::compute_next_output_name(
        output_format_var.get_utf8(), filename_prefix_var.get_utf8(),
        static_cast<std::size_t>(get_current_selected_index()), selected_files,
        output_folder_var.get_utf8());
    // Setting the variable replaces the placeholder example that the constructor put there.
    filename_example_var.set(QStringLiteral("Next output: ") + to_qstring(name));
}

// The remaining settings-panel reactions, the conversion control and the desktop actions are
// bound already; their behaviour follows with those parts of the window.
void QuorvelApp::apply_preset() {}
void QuorvelApp::reset_default_settings() {}
void QuorvelApp::on_output_format_changed() {}
void QuorvelApp::on_numeric_setting_changed() {}
void QuorvelApp::on_target_size_changed() {}
void QuorvelApp::on_output_folder_changed() {}
void QuorvelApp::choose_output_folder() {}
void QuorvelApp::commit_filename_prefix() {}
void QuorvelApp::on_filename_prefix_changed() {}
void QuorvelApp::clear_filename_prefix() {}
void QuorvelApp::commit_watermark_text() {}
void QuorvelApp::on_watermark_text_changed() {}
void QuorvelApp::clear_watermark_text() {}
void QuorvelApp::on_watermark_position_changed() {}
void QuorvelApp::on_watermark_size_changed() {}
void QuorvelApp::update_target_controls() {}
void QuorvelApp::update_preset_description() {}
void QuorvelApp::convert_images() {}
void QuorvelApp::open_latest_report() {}
void QuorvelApp::open_output_folder() {}
void QuorvelApp::show_about() {}

}  // namespace quorvel::ui
