#pragma once

// The application object: it builds the main window's widgets, owns every text variable, the
// image list and the state of a running batch, and handles what the controls ask for, from
// start-up until the window closes.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "base/platform.h"
#include "engine/watermark_options.h"
#include "ui/accessibility/batch_announcer.h"
#include "ui/system/seams.h"
#include "ui/text/text_var.h"
#include "ui/window/geometry.h"

class QComboBox;
class QEvent;
class QLabel;
class QListWidget;
class QProgressBar;
class QScreen;
class QPushButton;
class QShortcut;
class QStackedLayout;
class QVBoxLayout;
class QWidget;

namespace quorvel::batch {
class ConversionQueue;
struct ConversionJob;
struct DoneEvent;
}  // namespace quorvel::batch

namespace quorvel::settings {
struct PanelValues;
struct ValidatedSettings;
}  // namespace quorvel::settings

namespace quorvel::ui {

class PreviewCanvas;
class PreviewLoader;
class ProcessingViews;
class ProgressDisplay;
class ResultPredictor;
class StoredListCheck;
class TextSpinBox;
class WrapLabel;

struct AppOptions {
    base::OsKind os = base::current_os();
    std::shared_ptr<Seams> seams;  // the desktop's dialogs when not given
};

class QuorvelApp : public QObject {
    Q_OBJECT

  public:
    static constexpr int DEFAULT_WIDTH = 1040;
    static constexpr int DEFAULT_HEIGHT = 780;
    static constexpr int MINIMUM_WIDTH = 900;
    static constexpr int MINIMUM_HEIGHT = 680;

    // Builds the window inside `root`, which must outlive this object. The widgets belong to
    // `root`; once this object is gone, nothing they do reaches it any more.
    explicit QuorvelApp(QWidget* root, AppOptions options = {});
    ~QuorvelApp() override;

    // A file that ships with the program: beside the program's own file, links resolved.
    static std::filesystem::path resource_path(std::string_view filename);
    // Threads the prediction under the preview may keep busy: half the cores, so that the
    // window and a batch keep the rest.
    static int prediction_threads();

    // The texts of the controls and lines, each shared two-way with the controls that show it.
    // Setting one is a change the program makes: the controls follow without raising events.
    TextVar& preset_var() { return preset_var_; }
    TextVar& output_folder_var() { return output_folder_var_; }
    TextVar& filename_prefix_var() { return filename_prefix_var_; }
    TextVar& watermark_text_var() { return watermark_text_var_; }
    TextVar& watermark_position_var() { return watermark_position_var_; }
    TextVar& watermark_size_var() { return watermark_size_var_; }
    TextVar& output_format_var() { return output_format_var_; }
    TextVar& max_width_var() { return max_width_var_; }
    TextVar& quality_var() { return quality_var_; }
    TextVar& target_size_var() { return target_size_var_; }
    TextVar& custom_target_kb_var() { return custom_target_kb_var_; }
    TextVar& status_var() { return status_var_; }
    TextVar& preview_name_var() { return preview_name_var_; }
    TextVar& filename_example_var() { return filename_example_var_; }
    // What the selected photo becomes with the present settings, under the preview.
    TextVar& predicted_result_var() { return predicted_result_var_; }
    TextVar& size_mode_var() { return size_mode_var_; }

    // What is chosen for a batch besides the settings grid (ui/window/batch_goals.cpp): the
    // goals made besides the chosen one, in the catalogue's order, the name pattern as typed
    // (empty for the usual names) and whether an original that is smaller is kept.
    const std::vector<std::string>& further_goals() const { return further_goals_; }
    const QString& name_pattern() const { return name_pattern_; }
    bool keep_original_when_smaller() const { return keep_original_when_smaller_; }

    const std::vector<std::filesystem::path>& selected_files() const { return selected_files_; }
    const std::vector<std::string>& recent_prefixes() const { return recent_prefixes_; }
    const std::vector<std::string>& recent_watermarks() const { return recent_watermarks_; }
    const std::optional<std::filesystem::path>& last_report_path() const {
        return last_report_path_;
    }
    // Null while the canvas shows no picture.
    const QImage& preview_photo() const { return preview_photo_; }
    bool is_converting() const { return is_converting_; }
    // The stored image list is still being checked; the list shows it once that is done.
    bool is_restoring() const { return restore_ != nullptr; }
    int get_current_selected_index() const;
    std::int64_t get_selected_files_total_size() const;
    // A batch or a preview decode is still at work on a thread of its own.
    bool has_running_threads() const;

    // Files and folders dropped on the window, each by the rules of its button.
    void add_dropped_paths(const std::vector<std::filesystem::path>& paths);
    // Files and folders handed over from outside (the command line, a later start): those
    // that exist are added by the rules of a drop, in the order given, and the window comes
    // to the front.
    void open_paths(const std::vector<std::filesystem::path>& paths);

  public Q_SLOTS:
    // What the controls call. Each may also be called directly, as the control would.
    void on_close();

    void select_images();
    void select_folder();
    void remove_selected();
    void clear_selection();
    void on_file_selected();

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
    void on_size_mode_changed();
    // The goal ticks or unticks among those made besides the chosen one.
    void tick_further_goal(const QString& goal, bool ticked);
    void set_keep_original_when_smaller(bool keep);
    // Opens the dialog in which the name pattern is typed; a pattern is taken only once it is
    // one that can be used.
    void choose_name_pattern();
    void set_name_pattern(const QString& pattern);

    void convert_images();
    // Stop and Esc during a batch: no further image is started, the images under way are
    // finished and the batch ends as usual, with the report of the images processed.
    void stop_conversion();

    void open_latest_report();
    void open_output_folder();
    void show_about();

  protected:
    // The window's close request and dropped files, and the Delete key in the image list.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private Q_SLOTS:
    // Also called from other threads, by name, through the event loop. finish_restore lists
    // what the check of the stored list kept, waiting for it if need be; everything that reads
    // or changes the list calls it first. wake_poll is the worker's wake of the queue's poll.
    void finish_restore();
    void wake_poll();

  private:
    friend class QuorvelAppTestApi;
    struct Build;

    // Start-up and layout.
    void configure_styles();
    void build_interface();
    void build_header(Build& build);
    void build_actions(Build& build);
    void build_lists(Build& build);
    void build_settings_grid(Build& build);
    void build_footer(Build& build);
    void connect_controls(const Build& build);
    void bind_shortcuts(const Build& build);
    // Each setting's control, caption, variable, stored field, cell and handlers
    // (ui/window/setting_controls.h).
    struct SettingControl;
    static std::span<const SettingControl> setting_controls();
    QWidget* make_setting_field(const SettingControl& setting, Build& build);

    // Settings file and closing.
    void save_settings();
    void remember_current_text_values();
    void refresh_recent_text_dropdowns();
    QString window_geometry() const;
    void apply_window_geometry(const QString& geometry);
    // The window, with its frame once it is shown, on its screen's area for windows
    // (ui/window/screen_fit.h).
    void fit_window_to_screen(bool with_frame);
    static WindowSize minimum_on(const QScreen* screen);

    // The watermark as the controls choose it, read once from their texts: the typed text as
    // it is, an unknown position or size as the default.
    engine::WatermarkOptions watermark_choices() const;

    // Image list. Of the stored list, the supported files that still exist are listed once
    // each; the stored row is kept within the list.
    void restore_previous_selection(std::vector<std::filesystem::path> stored_files,
                                    std::int64_t stored_index);
    // Rows from `unchanged_rows` on are made anew from the list.
    void refresh_file_list(std::size_t unchanged_rows = 0);
    // The status line; `news` says whether a screen reader hears it during a batch.
    void set_status(const QString& text, StatusNews news = StatusNews::Said);
    void select_single_row(int row);
    std::vector<int> selected_rows() const;
    // Adds the supported files that are not listed yet; returns how many were added.
    int append_new_files(const std::vector<std::filesystem::path>& paths);
    // Both return how many images were added, and say so in the status line when `say`.
    int add_files(const std::vector<std::filesystem::path>& paths, bool say = true);
    // `remember_folder`: the folder was chosen in the import dialog, which opens there next.
    int import_folder(const std::filesystem::path& folder, bool remember_folder, bool say = true);
    // Files and folders at once (a drop, a hand-over), each by the rules of its button, with
    // one status line for all that they added.
    void add_paths(const std::vector<std::filesystem::path>& files,
                   const std::vector<std::filesystem::path>& folders);
    // Where the add and import dialogs open: the folder used last while it exists, else the
    // home folder.
    QString image_dialog_folder() const;

    // Preview pane.
    void refresh_preview();
    void show_preview_for_index(int index);
    void show_processing_preview(const std::filesystem::path& image_path, int index, int total);
    void create_processing_views();
    // Draws the processing view of image `index` when it is made.
    void show_processing_view(std::size_t index);
    void draw_empty_preview();
    void draw_preview_error(const QString& message);
    // `description` says in words what the picture shows.
    void show_picture(const QImage& picture, const QString& description);
    // The predicted result of the photo at `index` (of the photo the preview shows, normally).
    void update_predicted_result(int index);
    void refresh_predicted_result();
    void clear_predicted_result();

    // Settings panel.
    void update_target_controls();
    void update_preset_description();
    void update_filename_example();
    // What stands in a setting's caption cell: the caption, and beside the goal's the button
    // whose menu ticks further goals (in the keyboard's order after the goal drop-down).
    QWidget* caption_cell(const SettingControl& setting, QWidget* caption, Build& build);
    // The goal's caption with that button beside it.
    QWidget* with_further_goals(QWidget* goal_caption);
    void fill_further_goals_menu();
    void update_further_goals_button();
    // The width's caption names the size rule.
    void update_size_caption();
    QPushButton* size_rule_menu_button();
    std::function<void(bool)> size_rule_in_narrow_windows(QWidget* drop_down, WrapLabel* caption,
                                                          Build& build);
    // The name that the next output of the selected image would get, from the name pattern or
    // the usual rules, in the folder of the first goal.
    std::string next_output_name(const QString& pattern) const;

    // Conversion. The job holds the controls' values as a batch started now would use them.
    batch::ConversionJob job_from_controls(std::vector<std::filesystem::path> files,
                                           std::filesystem::path output_folder,
                                           const settings::ValidatedSettings& numbers) const;
    // The worker's pushes wake the poll at once; the timer looks again while a batch runs,
    // in case a wake went missing.
    struct PollWaker;
    void listen_to_conversion_queue();
    void stop_listening_to_conversion_queue();
    void poll_conversion_queue();
    void finish_conversion_ui(const batch::DoneEvent& done);
    void finish_conversion_after_error(const std::string& error);
    void restore_focus_after_batch();
    ProgressDisplay& progress_display();
    // Stop in Convert's place while a batch runs, Convert back afterwards.
    void show_stop_button(bool shown);
    bool is_stopping() const { return is_converting_ && stop_requested_->load(); }
    // The box that ends a batch; none when the window closes as soon as the batch has ended.
    void show_outcome(MessageKind kind, const QString& title, const QString& text);

    QWidget* root_;
    std::vector<std::filesystem::path> selected_files_;
    // The normalised keys of `selected_files_`, so that a duplicate is found at once.
    std::unordered_set<std::string> listed_keys_;
    QImage preview_photo_;
    std::optional<std::filesystem::path> last_report_path_;
    TextVar preset_var_;
    TextVar output_folder_var_;
    TextVar filename_prefix_var_;
    TextVar watermark_text_var_;
    TextVar watermark_position_var_;
    TextVar watermark_size_var_;
    std::vector<std::string> recent_prefixes_;
    std::vector<std::string> recent_watermarks_;
    TextVar output_format_var_;
    TextVar max_width_var_;
    TextVar quality_var_;
    TextVar target_size_var_;
    TextVar custom_target_kb_var_;
    TextVar status_var_;
    TextVar preview_name_var_;
    TextVar filename_example_var_;
    TextVar predicted_result_var_;
    TextVar size_mode_var_;
    std::vector<std::string> further_goals_;
    QString name_pattern_;
    bool keep_original_when_smaller_ = false;
    // Shared with the worker, which may outlive the window when it is closed during a batch.
    std::shared_ptr<batch::ConversionQueue> conversion_queue_;
    std::shared_ptr<PollWaker> poll_waker_;
    QTimer poll_timer_;
    bool is_converting_ = false;
    // The running batch's stop request, shared with its worker like the queue.
    std::shared_ptr<std::atomic<bool>> stop_requested_;
    std::size_t batch_total_ = 0;
    // The window was asked to close during the batch: it does so once the batch has ended.
    bool close_after_stop_ = false;
    // The question whether to close is open; the box of a batch that ends meanwhile waits for
    // its answer.
    struct Outcome {
        MessageKind kind;
        QString title;
        QString text;
    };
    bool asking_to_close_ = false;
    std::optional<Outcome> waiting_outcome_;

    // The widgets that the window's parts address after the build; the window owns them.
    QLabel* file_count_label_ = nullptr;
    QListWidget* file_listbox_ = nullptr;
    PreviewCanvas* preview_canvas_ = nullptr;
    QLabel* preset_info_label_ = nullptr;
    QLabel* custom_target_label_ = nullptr;
    TextSpinBox* custom_target_entry_ = nullptr;
    QComboBox* prefix_entry_ = nullptr;
    QComboBox* watermark_entry_ = nullptr;
    QProgressBar* progress_bar_ = nullptr;
    QLabel* status_label_ = nullptr;
    QPushButton* convert_button_ = nullptr;
    QPushButton* further_goals_button_ = nullptr;
    WrapLabel* width_label_ = nullptr;
    QPushButton* stop_button_ = nullptr;
    QStackedLayout* convert_place_ = nullptr;
    ProgressDisplay* progress_display_ = nullptr;  // owned by the progress bar

    BatchAnnouncer batch_announcer_;
    // Where the keyboard focus was when the batch started; it goes back there at the end.
    QPointer<QWidget> focus_before_batch_;
    bool closing_ = false;
    // Since the window was first shown; the window manager's frame is fitted meanwhile.
    static constexpr int FRAME_FIT_MILLISECONDS = 2000;
    QElapsedTimer frame_fit_;
    std::filesystem::path last_image_folder_;
    std::unique_ptr<StoredListCheck> restore_;
    std::int64_t stored_index_ = 0;
    base::OsKind os_;
    std::shared_ptr<Seams> seams_;
    std::filesystem::path settings_file_;
    std::unique_ptr<PreviewLoader> preview_loader_;
    std::unique_ptr<ResultPredictor> result_predictor_;
    std::unique_ptr<ProcessingViews> processing_views_;
    // The image whose processing view the canvas waits for; 0 when it waits for none.
    std::size_t processing_view_wanted_ = 0;
    std::size_t processing_total_ = 0;
    // The estimate that the worker gave with the end of the previous image, for the status
    // line of the image whose turn it is: "about 2 min", and the image it belongs to.
    QString estimate_;
    std::size_t estimate_index_ = 0;
};

}  // namespace quorvel::ui
