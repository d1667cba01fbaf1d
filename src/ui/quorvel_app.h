#pragma once

// The application object: it owns the main window, its widgets, every text variable, the
// image list and the state of a running batch, from start-up until the window closes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QImage>
#include <QString>

#include <nlohmann/json.hpp>

#include "batch/conversion_queue.h"
#include "batch/job.h"
#include "settings/platform.h"
#include "ui/seams.h"
#include "ui/text_var.h"

class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QWidget;

namespace quorvel::ui {

class PreviewCanvas;
class PreviewLoader;
class ProgressDisplay;
class TextSpinBox;

struct AppOptions {
    OsKind os = current_os();
    std::shared_ptr<Seams> seams;  // the desktop's dialogs when not given
};

class QuorvelApp {
  public:
    static constexpr int DEFAULT_WIDTH = 1040;
    static constexpr int DEFAULT_HEIGHT = 780;
    static constexpr int MINIMUM_WIDTH = 900;
    static constexpr int MINIMUM_HEIGHT = 680;

    explicit QuorvelApp(QWidget* root, AppOptions options = {});
    ~QuorvelApp();
    QuorvelApp(const QuorvelApp&) = delete;
    QuorvelApp& operator=(const QuorvelApp&) = delete;

    // A file that ships with the program: beside the program's own file, links resolved.
    static std::filesystem::path resource_path(std::string_view filename);

    // Start-up and layout.
    void configure_styles();
    void build_interface();

    // Settings file and closing.
    void save_settings();
    void remember_current_text_values();
    void refresh_recent_text_dropdowns();
    void on_close();
    QString window_geometry() const;
    void apply_window_geometry(const QString& geometry);

    // Watermark values as the preview and a batch use them.
    std::string get_watermark_text() const;
    std::string get_watermark_position() const;
    std::string get_watermark_size() const;

    // Image list.
    int get_current_selected_index() const;
    void restore_previous_selection(const nlohmann::ordered_json& saved_settings);
    void select_images();
    void select_folder();
    void remove_selected();
    void clear_selection();
    std::int64_t get_selected_files_total_size() const;
    void refresh_file_list();
    void on_file_selected();
    // Files and folders dropped on the window, each by the rules of its button.
    void add_dropped_paths(const std::vector<std::filesystem::path>& paths);

    // Preview pane.
    void refresh_preview();
    void show_preview_for_index(int index);
    void show_processing_preview(const std::filesystem::path& image_path, int index, int total);
    void draw_empty_preview();
    void draw_preview_error(const QString& message);
    // Where previews are decoded and composed, off the UI thread.
    PreviewLoader& preview_loader() const;

    // Settings panel.
    void apply_preset();
    void reset_default_settings();
    void on_output_format_changed();
    void on_numeric_setting_changed();
    void on_target_size_changed();
    void on_output_folder_changed();
    void choose_output_folder();
    void commit_filename_prefix();
    void on_filename_prefix_changed();
    void clear_filename_prefix();
    void commit_watermark_text();
    void on_watermark_text_changed();
    void clear_watermark_text();
    void on_watermark_position_changed();
    void on_watermark_size_changed();
    void update_target_controls();
    void update_preset_description();
    void update_filename_example();

    // Conversion and desktop.
    void convert_images();
    void poll_conversion_queue();
    void finish_conversion_ui(const batch::DoneEvent& done);
    void finish_conversion_after_error(const std::string& error);
    // How a batch sets the progress bar.
    ProgressDisplay& progress_display();
    void open_latest_report();
    void open_output_folder();
    void show_about();

    QWidget* root;
    std::vector<std::filesystem::path> selected_files;
    QImage preview_photo;  // null while the canvas shows no picture
    std::optional<std::filesystem::path> last_report_path;
    TextVar preset_var;
    TextVar output_folder_var;
    TextVar filename_prefix_var;
    TextVar watermark_text_var;
    TextVar watermark_position_var;
    TextVar watermark_size_var;
    std::vector<std::string> recent_prefixes;
    std::vector<std::string> recent_watermarks;
    TextVar output_format_var;
    TextVar max_width_var;
    TextVar quality_var;
    TextVar target_size_var;
    TextVar custom_target_kb_var;
    TextVar status_var;
    TextVar preview_name_var;
    TextVar filename_example_var;
    // Shared with the worker, which may outlive the window when it is closed during a batch.
    std::shared_ptr<batch::ConversionQueue> conversion_queue =
        std::make_shared<batch::ConversionQueue>();
    bool is_converting = false;

    QLabel* file_count_label = nullptr;
    QListWidget* file_listbox = nullptr;
    PreviewCanvas* preview_canvas = nullptr;
    QLabel* preset_info_label = nullptr;
    QLabel* custom_target_label = nullptr;
    TextSpinBox* custom_target_entry = nullptr;
    QComboBox* prefix_entry = nullptr;
    QComboBox* watermark_entry = nullptr;
    QProgressBar* progress_bar = nullptr;
    QPushButton* convert_button = nullptr;

    OsKind os() const { return os_; }
    Seams& seams() const { return *seams_; }
    const std::filesystem::path& settings_file() const { return settings_file_; }

  private:
    void set_status(const QString& text);
    void select_single_row(int row);
    std::vector<int> selected_rows() const;
    // Adds the supported files that are not listed yet; returns how many were added.
    int append_new_files(const std::vector<std::filesystem::path>& paths);
    void add_files(const std::vector<std::filesystem::path>& paths);
    void import_folder(const std::filesystem::path& folder);
    void show_picture(const QImage& picture);

    bool closing_ = false;
    OsKind os_;
    std::shared_ptr<Seams> seams_;
    std::filesystem::path settings_file_;
    std::unique_ptr<PreviewLoader> preview_loader_;
    ProgressDisplay* progress_display_ = nullptr;  // owned by the progress bar
};

}  // namespace quorvel::ui
