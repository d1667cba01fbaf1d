/*
 * Ties the main window to the stored settings. The constructor loads the starting values into the
 * text variables, builds the widgets, restores the image list and then refreshes the texts that
 * depend on them. From then on a filter on the window turns drops into added paths and a close
 * event into on_close(), which saves the same values for the next start. The destructor deletes
 * the window's children while this object still exists, because they call back into it.
 */
#include "ui/quorvel_app.h"

#include <system_error>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QEvent>
#include <QIcon>
#include <QImageReader>
#include <QMimeData>
#include <QPixmap>
#include <QScreen>
#include <QUrl>
#include <QWidget>

#include "settings/catalogue.h"
#include "settings/store.h"
#include "settings/text.h"
#include "ui/bindings.h"
#include "ui/geometry.h"
#include "ui/preview_loader.h"
#include "ui/qt_text.h"

namespace quorvel::ui {

namespace {

// Every entry of a Windows icon file, so each window picks the size it needs.
QIcon load_icon(const std::filesystem::path& path) {
    QIcon icon;
    QImageReader reader(path_to_qstring(path));
    // The first image is read before any jump, so a file with a single entry works too. An entry
    // that cannot be decoded is skipped, and a file without a readable entry gives a null icon,
    // which the constructor tests for.
    do {
        const QImage image = reader.read();
        if (!image.isNull()) {
            icon.addPixmap(QPixmap::fromImage(image));
        }
    } while (reader.jumpToNextImage());
    return icon;
}

// Lets the window close only after the settings were written, and takes files and folders
// dropped from the file manager.
class WindowHook : public QObject {
  public:
    WindowHook(QObject* parent, QuorvelApp* app) : QObject(parent), app_(app) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != app_->root) {
            return QObject::eventFilter(watched, event);
        }
        switch (event->type()) {
            case QEvent::Close:
                // The event is not consumed here: after saving it goes on to the window, which
                // then closes as usual.
                app_->on_close();
                break;
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                // A drag without a local file, such as a web link or plain text, is left to the
                // default handling. Drag and drop use the same test, so what is accepted while
                // hovering is also accepted on release.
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
                    app_->add_dropped_paths(paths);
                    return true;
                }
                break;
            }
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    static std::vector<std::filesystem::path> local_paths(const QMimeData* data) {
        std::vector<std::filesystem::path> paths;
        if (!data || !data->hasUrls()) {
            return paths;
        }
        // Mixed data is filtered one URL at a time: two local files and one web address give two
        // paths.
        for (const QUrl& url : data->urls()) {
            if (url.isLocalFile()) {
                paths.push_back(path_from_qstring(url.toLocalFile()));
            }
        }
        return paths;
    }

    QuorvelApp* app_;
};

}  // namespace

QuorvelApp::QuorvelApp(QWidget* root_window, AppOptions options)
    : root(root_window),
      os_(options.os),
      seams_(options.seams ? std::move(options.seams) : desktop_seams()),
      settings_file_(settings::settings_file(options.os)),
      preview_loader_(std::make_unique<PreviewLoader>()) {
    root->setWindowTitle(QStringLiteral("Quorvel ") + to_qstring(settings::APP_VERSION));
    root->resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    root->setMinimumSize(MINIMUM_WIDTH, MINIMUM_HEIGHT);

    const QIcon icon = load_icon(resource_path("Quorvel.ico"));
    if (!icon.isNull()) {
        QApplication::setWindowIcon(icon);
        root->setWindowIcon(icon);
    }

    selected_files.clear();
    preview_photo = QImage();
    last_report_path.reset();

    // Needed before loading, as it is the output folder handed to start_up_settings() as the
    // default.
    const std::filesystem::path default_folder =
        settings::default_output_folder(settings::Environment::current().home);
    settings::StartingValues start = settings::start_up_settings(settings_file_, default_folder);
    preset_var.set_utf8(start.preset);
    output_folder_var.set_utf8(start.output_folder);
    filename_prefix_var.set_utf8(start.filename_prefix);
    watermark_text_var.set_utf8(start.watermark_text);
    watermark_position_var.set_utf8(start.watermark_position);
    watermark_size_var.set_utf8(start.watermark_size);
    recent_prefixes = start.recent_prefixes;
    recent_watermarks = start.recent_watermarks;
    output_format_var.set_utf8(start.output_format);
    max_width_var.set_utf8(start.max_width);
    quality_var.set_utf8(start.quality);
    target_size_var.set_utf8(start.target_size);
    custom_target_kb_var.set_utf8(start.custom_target_kb);
    status_var.set_utf8(start.status_text);

    preview_name_var.set(QStringLiteral("No image selected"));
    filename_example_var.set(QStringLiteral("Next output: original-name_prepared.jpg"));

    is_converting = false;

    // Runs after the default and minimum sizes are set, so a missing or unreadable geometry leaves
    // the window at its default size.
    if (start.window_geometry) {
        apply_window_geometry(to_qstring(*start.window_geometry));
    }

    configure_styles();
    build_interface();

    // restore_previous_selection() takes a settings-like object. Values that are null are left
    // out, so it sees a missing key and not a null.
    nlohmann::ordered_json saved_list = nlohmann::ordered_json::object();
    if (!start.selected_files.is_null()) {
        saved_list["selected_files"] = std::move(start.selected_files);
    }
    if (!start.selected_index.is_null()) {
        saved_list["selected_index"] = std::move(start.selected_index);
    }
    restore_previous_selection(saved_list);

    // These follow the restored list and selection because the file name example is computed from
    // both.
    update_target_controls();
    update_preset_description();
    update_filename_example();

    root->setAcceptDrops(true);
    // Installed last, so no close or drop is handled before the variables, widgets and list are in
    // place. The window is the hook's parent and so deletes it.
    root->installEventFilter(new WindowHook(root, this));
}

QuorvelApp::~QuorvelApp() {
    // The widgets call back into this object; they go first, whoever owns the window.
    for (QObject* child : root->children()) {
        // Removed before anything is deleted, so events sent to the window during the teardown no
        // longer reach this object.
        if (auto* hook = dynamic_cast<WindowHook*>(child)) {
            root->removeEventFilter(hook);
        }
    }
    // Works on a copy of the list, because deleting a child takes it out of root->children() and
    // would upset a loop over the original.
    const QList<QObject*> children = root->children();
    for (QObject* child : children) {
        delete child;
    }
}

std::filesystem::path QuorvelApp::resource_path(std::string_view filename) {
    std::error_code error;
    // The link leads to the running program, so the result does not depend on the working
    // directory. On failure canonical() gives an empty path and sets the error instead of
    // throwing.
    std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
    // Qt can tell the program's path only once an application object exists. Without one the path
    // stays empty and the result is the bare file name.
    if (error && QCoreApplication::instance()) {
        program = path_from_qstring(QCoreApplication::applicationFilePath());
    }
    return program.parent_path() / text::path_from_utf8(filename);
}

std::string QuorvelApp::get_watermark_text() const {
    // Trimming comes first so that leading spaces do not use up the limit. The cut counts code
    // points, so a multi-byte character is not split.
    return text::cut_code_points(text::trim(watermark_text_var.get_utf8()),
                                 settings::WATERMARK_LENGTH_LIMIT);
}

std::string QuorvelApp::get_watermark_position() const {
    // Reads the variable once, so the value tested is the value returned; an unknown one is
    // replaced by the default.
    const std::string value = watermark_position_var.get_utf8();
    return settings::is_watermark_position(value)
               ? value
               : std::string(settings::DEFAULT_WATERMARK_POSITION);
}

std::string QuorvelApp::get_watermark_size() const {
    const std::string value = watermark_size_var.get_utf8();
    return settings::is_watermark_size(value) ? value
                                              : std::string(settings::DEFAULT_WATERMARK_SIZE);
}

void QuorvelApp::save_settings() {
    // Takes the texts as they stand in the variables, without the trimming and fallbacks of the
    // watermark getters. Checking is left to the code that reads them back.
    settings::StoredSettings stored;
    stored.preset = preset_var.get_utf8();
    stored.output_format = output_format_var.get_utf8();
    stored.max_width = max_width_var.get_utf8();
    stored.quality = quality_var.get_utf8();
    stored.target_size = target_size_var.get_utf8();
    stored.custom_target_kb = custom_target_kb_var.get_utf8();
    stored.output_folder = output_folder_var.get_utf8();
    stored.filename_prefix = filename_prefix_var.get_utf8();
    stored.watermark_text = watermark_text_var.get_utf8();
    stored.watermark_position = watermark_position_var.get_utf8();
    stored.watermark_size = watermark_size_var.get_utf8();
    stored.recent_prefixes = recent_prefixes;
    stored.recent_watermarks = recent_watermarks;
    stored.selected_files = selected_files;
    stored.selected_index = get_current_selected_index();
    stored.window_geometry = window_geometry().toStdString();
    settings::save_settings(stored, settings_file_, os_);
}

void QuorvelApp::refresh_recent_text_dropdowns() {
    // The entries are null until the interface is built, so this may be called earlier without
    // effect.
    if (prefix_entry) {
        set_combo_entries(prefix_entry, to_qstring_list(recent_prefixes));
    }
    if (watermark_entry) {
        set_combo_entries(watermark_entry, to_qstring_list(recent_watermarks));
    }
}

void QuorvelApp::remember_current_text_values() {
    // Both lists are replaced by the versions with the current text added, and then the dropdowns
    // are refilled to match.
    recent_prefixes = settings::add_recent_text_value(
        filename_prefix_var.get_utf8(), recent_prefixes, settings::PREFIX_LENGTH_LIMIT);
    recent_watermarks = settings::add_recent_text_value(
        watermark_text_var.get_utf8(), recent_watermarks, settings::WATERMARK_LENGTH_LIMIT);
    refresh_recent_text_dropdowns();
}

void QuorvelApp::on_close() {
    // The close() call below can send another close event through the hook. The flag makes that
    // second call return at once, so the settings are saved once.
    if (closing_) {
        return;
    }
    closing_ = true;
    // Must come before saving, or the texts in use now would be absent from the recent lists in
    // the file.
    remember_current_text_values();
    save_settings();
    root->close();
}

QString QuorvelApp::window_geometry() const {
    return to_qstring(format_window_geometry(root->width(), root->height(), root->x(), root->y()));
}

void QuorvelApp::apply_window_geometry(const QString& text) {
    const std::optional<WindowGeometry> geometry = parse_window_geometry(text.toStdString());
    if (!geometry) {
        return;
    }
    // The size limit depends on the screen, so it is worked out anew for each candidate. With no
    // screen the saved size stands in for the available one.
    const auto size_on = [&](const QScreen* screen) {
        const QSize available =
            screen ? screen->availableGeometry().size() : QSize(geometry->width, geometry->height);
        const WindowSize size = limit_window_size({geometry->width, geometry->height},
                                                  {available.width(), available.height()},
                                                  {MINIMUM_WIDTH, MINIMUM_HEIGHT});
        return QSize(size.width, size.height);
    };
    if (geometry->has_position) {
        // A position on a monitor that has since been unplugged would hide the window; it then
        // opens where the window manager puts it.
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QSize size = size_on(screen);
            // One overlapping part is enough, and the first matching screen wins. With a single
            // screen 1920 wide at x 0, a window saved at x 2000 does not overlap, so only its size
            // is restored below.
            if (screen->geometry().intersects(QRect(QPoint(geometry->x, geometry->y), size))) {
                root->resize(size);
                root->move(geometry->x, geometry->y);
                return;
            }
        }
    }
    root->resize(size_on(root->screen()));
}

void QuorvelApp::set_status(const QString& text) {
    status_var.set(text);
}

}  // namespace quorvel::ui
