#include "ui/window/quorvel_app.h"
#include "ui/window/setting_controls.h"

#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QEvent>
#include <QIcon>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "batch/conversion_queue.h"
#include "settings/catalogue.h"
#include "settings/store.h"
#include "ui/accessibility/accessibility.h"
#include "ui/preview/preview_loader.h"
#include "ui/preview/processing_views.h"
#include "ui/preview/result_predictor.h"
#include "ui/system/stored_list_check.h"
#include "ui/text/bindings.h"
#include "ui/text/qt_text.h"
#include "ui/window/geometry.h"
#include "ui/window/screen_fit.h"

namespace quorvel::ui {

namespace {

// Every entry of a Windows icon file, so each window picks the size it needs.
QIcon load_icon(const std::filesystem::path& path) {
    QIcon icon;
    QImageReader reader(path_to_qstring(path));
    do {
        const QImage image = reader.read();
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    } while (reader.jumpToNextImage());
    return icon;
}

std::vector<std::filesystem::path> local_paths(const QMimeData* data) {
    std::vector<std::filesystem::path> paths;
    if (!data || !data->hasUrls()) {
        return paths;
    }
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) {
            paths.push_back(path_from_qstring(url.toLocalFile()));
        }
    }
    return paths;
}

// The texts of a stored image list as paths; entries of any other kind are skipped.
std::vector<std::filesystem::path> stored_paths(const nlohmann::ordered_json& stored) {
    std::vector<std::filesystem::path> paths;
    if (!stored.is_array()) {
        return paths;
    }
    for (const nlohmann::ordered_json& entry : stored) {
        if (entry.is_string()) {
            paths.push_back(base::path_from_utf8(entry.get_ref<const std::string&>()));
        }
    }
    return paths;
}

}  // namespace

QuorvelApp::QuorvelApp(QWidget* root, AppOptions options)
    : root_(root),
      preview_name_var_(QStringLiteral("No image selected")),
      filename_example_var_(QStringLiteral("Next output: original-name_prepared.jpg")),
      conversion_queue_(std::make_shared<batch::ConversionQueue>()),
      stop_requested_(std::make_shared<std::atomic<bool>>(false)),
      os_(options.os),
      seams_(options.seams ? std::move(options.seams) : desktop_seams()),
      settings_file_(settings::settings_file(options.os)),
      preview_loader_(std::make_unique<PreviewLoader>()),
      result_predictor_(std::make_unique<ResultPredictor>(prediction_threads())) {
    root_->setWindowTitle(QStringLiteral("Quorvel ") + to_qstring(settings::APP_VERSION));
    root_->resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    root_->setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);

    const QIcon icon = load_icon(resource_path("Quorvel.ico"));
    if (!icon.isNull()) {
        QApplication::setWindowIcon(icon);
        root_->setWindowIcon(icon);
    }

    const std::filesystem::path default_folder =
        settings::default_output_folder(settings::Environment::current().home);
    const settings::StartingValues start =
        settings::start_up_settings(settings_file_, default_folder);
    for (const SettingControl& setting : setting_controls()) {
        (this->*setting.var).set_utf8(start.*setting.stored);
    }
    recent_prefixes_ = start.recent_prefixes;
    recent_watermarks_ = start.recent_watermarks;
    further_goals_ = start.further_goals;
    name_pattern_ = to_qstring(start.name_pattern);
    keep_original_when_smaller_ = start.keep_original_when_smaller;
    status_var_.set_utf8(start.status_text);
    last_image_folder_ = start.last_image_folder;

    if (start.window_geometry) {
        apply_window_geometry(to_qstring(*start.window_geometry));
    }
    // Its frame is known only once the window is shown (eventFilter).
    fit_window_to_screen(false);

    listen_to_conversion_queue();
    create_processing_views();
    configure_styles();
    install_window_accessibility();
    build_interface();
    // Read like any stored number, first row when it is none.
    restore_previous_selection(
        stored_paths(start.selected_files),
        settings::clamp_int_value(start.selected_index, 0, std::numeric_limits<std::int64_t>::min(),
                                  std::numeric_limits<std::int64_t>::max()));

    update_target_controls();
    update_preset_description();
    update_size_caption();
    update_further_goals_button();
    update_filename_example();

    // Lets the window close only after the settings were written, and takes files and folders
    // dropped from the file manager.
    root_->setAcceptDrops(true);
    root_->installEventFilter(this);
}

// The widgets stay with the window; the connections, event filters and timers that lead here
// have this object as their context and end with it. The check of the stored list stops first,
// so that it tells nothing to an object on its way out.
QuorvelApp::~QuorvelApp() {
    stop_listening_to_conversion_queue();
    restore_.reset();
}

bool QuorvelApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == file_listbox_) {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            remove_selected();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
    if (watched != root_) {
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
            // The window manager adds the frame around the window once it is shown, and may
            // move it meanwhile; the window is fitted again with it for a little while.
            if (event->type() == QEvent::Show && !frame_fit_.isValid()) {
                frame_fit_.start();
            }
            if (frame_fit_.isValid() && frame_fit_.elapsed() < FRAME_FIT_MILLISECONDS) {
                QTimer::singleShot(0, this, [this] { fit_window_to_screen(true); });
            }
            break;
        case QEvent::Close:
            on_close();
            if (!closing_) {
                // Kept open: the user keeps converting, or the window waits for the batch.
                event->ignore();
                return true;
            }
            break;
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (!local_paths(drag->mimeData()).empty()) {
                drag->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const std::vector<std::filesystem::path> paths = local_paths(drop->mimeData());
            if (!paths.empty()) {
                drop->acceptProposedAction();
                add_dropped_paths(paths);
                return true;
            }
            break;
        }
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

std::filesystem::path QuorvelApp::resource_path(std::string_view filename) {
    std::error_code error;
    std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
    if (error && QCoreApplication::instance()) {
        program = path_from_qstring(QCoreApplication::applicationFilePath());
    }
    return program.parent_path() / base::path_from_utf8(filename);
}

bool QuorvelApp::has_running_threads() const {
    return is_converting_ || preview_loader_->is_working() || result_predictor_->is_working() ||
           processing_views_->is_working();
}

engine::WatermarkOptions QuorvelApp::watermark_choices() const {
    return {watermark_text_var_.get_utf8(),
            settings::watermark_position_or_default(watermark_position_var_.get_utf8()),
            settings::watermark_size_or_default(watermark_size_var_.get_utf8())};
}

void QuorvelApp::save_settings() {
    // A save before the stored list is back would write an empty list over it.
    finish_restore();
    settings::StoredSettings stored;
    for (const SettingControl& setting : setting_controls()) {
        stored.*setting.stored = (this->*setting.var).get_utf8();
    }
    stored.recent_prefixes = recent_prefixes_;
    stored.recent_watermarks = recent_watermarks_;
    stored.selected_files = selected_files_;
    stored.selected_index = get_current_selected_index();
    stored.window_geometry = window_geometry().toStdString();
    stored.last_image_folder = last_image_folder_;
    stored.further_goals = further_goals_;
    stored.name_pattern = name_pattern_.toStdString();
    stored.keep_original_when_smaller = keep_original_when_smaller_;
    settings::save_settings(stored, settings_file_, os_);
}

void QuorvelApp::refresh_recent_text_dropdowns() {
    if (prefix_entry_) {
        set_combo_entries(prefix_entry_, to_qstring_list(recent_prefixes_));
    }
    if (watermark_entry_) {
        set_combo_entries(watermark_entry_, to_qstring_list(recent_watermarks_));
    }
}

void QuorvelApp::remember_current_text_values() {
    recent_prefixes_ = settings::add_recent_text_value(
        filename_prefix_var_.get_utf8(), recent_prefixes_, settings::PREFIX_LENGTH_LIMIT);
    recent_watermarks_ = settings::add_recent_text_value(
        watermark_text_var_.get_utf8(), recent_watermarks_, settings::WATERMARK_LENGTH_LIMIT);
    refresh_recent_text_dropdowns();
}

void QuorvelApp::on_close() {
    if (closing_) {
        return;
    }
    if (is_converting_ && !close_after_stop_) {
        if (!is_stopping()) {
            asking_to_close_ = true;
            const bool stop = seams_->ask(
                root_, QStringLiteral("Conversion running"),
                QStringLiteral("Images are still being converted. Stop after the images under "
                               "way and close Quorvel, or keep converting?"),
                QStringLiteral("Stop and Close"), QStringLiteral("Keep Converting"));
            asking_to_close_ = false;
            // A batch that ended meanwhile shows its box now, over the window, not the question.
            if (std::optional<Outcome> outcome = std::exchange(waiting_outcome_, std::nullopt)) {
                seams_->show_message(root_, outcome->kind, outcome->title, outcome->text);
            }
            if (!stop) {
                return;
            }
        }
        // The batch may have ended while the question was open.
        if (is_converting_) {
            stop_conversion();
            close_after_stop_ = true;
            set_status(QStringLiteral(
                "Stopping after the images under way... Quorvel closes when they are done."));
            return;
        }
    }
    // A second request while the batch ends closes at once, as closing did before a stop
    // could be asked for: the images under way are then not written, nor is the report.
    closing_ = true;
    remember_current_text_values();
    save_settings();
    root_->close();
}

QString QuorvelApp::window_geometry() const {
    return to_qstring(
        format_window_geometry(root_->width(), root_->height(), root_->x(), root_->y()));
}

// The minimum size that a screen's area for windows can hold.
WindowSize QuorvelApp::minimum_on(const QScreen* screen) {
    const QSize area = screen ? screen->availableGeometry().size() : QSize();
    return fit_to_screen({MINIMUM_WIDTH, MINIMUM_HEIGHT}, {MINIMUM_WIDTH, MINIMUM_HEIGHT},
                         {area.width(), area.height()}, {})
        .minimum;
}

void QuorvelApp::fit_window_to_screen(bool with_frame) {
    const QScreen* screen = root_->screen();
    if (!screen || closing_) {
        return;
    }
    const QRect area = screen->availableGeometry();
    const QRect inside = root_->geometry();
    const QRect frame = with_frame ? root_->frameGeometry() : inside;
    const FrameMargins margins{inside.left() - frame.left(), inside.top() - frame.top(),
                               frame.right() - inside.right(), frame.bottom() - inside.bottom()};
    const ScreenFit fit =
        fit_to_screen({inside.width(), inside.height()}, {MINIMUM_WIDTH, MINIMUM_HEIGHT},
                      {area.width(), area.height()}, margins);
    root_->setMinimumSize(fit.minimum.width, fit.minimum.height);
    if (QSize(fit.size.width, fit.size.height) != inside.size()) {
        root_->resize(fit.size.width, fit.size.height);
    }
    if (!with_frame) {
        return;
    }
    const WindowRect placed =
        frame_on_area({frame.x(), frame.y(), fit.size.width + margins.left + margins.right,
                       fit.size.height + margins.top + margins.bottom},
                      {area.x(), area.y(), area.width(), area.height()});
    if (QPoint(placed.x, placed.y) != frame.topLeft()) {
        root_->move(placed.x, placed.y);
    }
}

void QuorvelApp::apply_window_geometry(const QString& text) {
    const std::optional<WindowGeometry> geometry = parse_window_geometry(text.toStdString());
    if (!geometry) {
        return;
    }
    if (geometry->has_position) {
        // On the screen that shows most of the stored window, wholly, shrunk to fit where need
        // be. A position on a monitor that has since been unplugged would hide the window; it
        // then opens where the window manager puts it.
        const QRect stored(geometry->x, geometry->y, geometry->width, geometry->height);
        std::optional<WindowRect> placed;
        qint64 most_shown = 0;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect shown = screen->geometry().intersected(stored);
            const qint64 shown_area = static_cast<qint64>(shown.width()) * shown.height();
            const QRect area = screen->availableGeometry();
            const std::optional<WindowRect> on_screen = fit_window_on(
                {geometry->x, geometry->y, geometry->width, geometry->height},
                {area.x(), area.y(), area.width(), area.height()}, minimum_on(screen));
            if (!shown.isEmpty() && on_screen && shown_area > most_shown) {
                most_shown = shown_area;
                placed = on_screen;
            }
        }
        if (placed) {
            root_->resize(placed->width, placed->height);
            root_->move(placed->x, placed->y);
            return;
        }
    }
    const QScreen* screen = root_->screen();
    const QSize available =
        screen ? screen->availableGeometry().size() : QSize(geometry->width, geometry->height);
    const WindowSize size =
        limit_window_size({geometry->width, geometry->height},
                          {available.width(), available.height()}, minimum_on(screen));
    root_->resize(size.width, size.height);
}

void QuorvelApp::set_status(const QString& text, StatusNews news) {
    status_var_.set(text);
    if (status_label_ && batch_announcer_.speaks(news, BatchAnnouncer::Clock::now())) {
        announce(status_label_, text);
    }
}

}  // namespace quorvel::ui
