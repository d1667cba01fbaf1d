#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalBlocker>

#include "base/text.h"
#include "batch/formatting.h"
#include "settings/catalogue.h"
#include "settings/image_list_rules.h"
#include "settings/store.h"
#include "ui/system/stored_list_check.h"
#include "ui/text/qt_text.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

namespace {

std::string file_name_of(const std::filesystem::path& path) {
    return base::path_to_utf8(path.filename());
}

}  // namespace

std::vector<int> QuorvelApp::selected_rows() const {
    std::vector<int> rows;
    if (!file_listbox_) {
        return rows;
    }
    for (int row = 0; row < file_listbox_->count(); ++row) {
        if (file_listbox_->item(row)->isSelected()) {
            rows.push_back(row);
        }
    }
    return rows;
}

void QuorvelApp::select_single_row(int row) {
    const QSignalBlocker block(file_listbox_);
    file_listbox_->clearSelection();
    if (row < 0 || row >= file_listbox_->count()) {
        return;
    }
    QListWidgetItem* item = file_listbox_->item(row);
    file_listbox_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    item->setSelected(true);
    file_listbox_->scrollToItem(item);
}

int QuorvelApp::get_current_selected_index() const {
    const std::vector<int> rows = selected_rows();
    return rows.empty() ? 0 : rows.front();
}

// The check of the files runs on a thread of its own; the list appears when it is done, or
// as soon as anything needs it.
void QuorvelApp::restore_previous_selection(std::vector<std::filesystem::path> stored_files,
                                            std::int64_t stored_index) {
    if (stored_files.empty()) {
        return;
    }
    stored_index_ = stored_index;
    file_count_label_->setText(QStringLiteral("Reading the image list..."));
    root_->setCursor(Qt::BusyCursor);
    restore_ = std::make_unique<StoredListCheck>(std::move(stored_files), os_, [this] {
        QMetaObject::invokeMethod(this, "finish_restore", Qt::QueuedConnection);
    });
}

void QuorvelApp::finish_restore() {
    if (!restore_) {
        return;
    }
    std::vector<std::filesystem::path> kept = restore_->take();
    restore_.reset();
    root_->unsetCursor();
    if (kept.empty()) {
        file_count_label_->setText(QStringLiteral("No images selected"));
        return;
    }
    selected_files_ = std::move(kept);
    listed_keys_.clear();
    for (const std::filesystem::path& path : selected_files_) {
        listed_keys_.insert(settings::normalised_path_key(path, os_));
    }
    refresh_file_list();

    const auto count = static_cast<std::int64_t>(selected_files_.size());
    const int index = static_cast<int>(std::clamp<std::int64_t>(stored_index_, 0, count - 1));
    select_single_row(index);
    show_preview_for_index(index);
    update_filename_example();

    set_status(count == 1
                   ? QStringLiteral("Ready. Last selected image was restored.")
                   : QStringLiteral("Ready. %1 last selected images were restored.").arg(count));
}

int QuorvelApp::append_new_files(const std::vector<std::filesystem::path>& paths) {
    int added = 0;
    for (const std::filesystem::path& path : paths) {
        if (!settings::is_supported_extension(path) ||
            !listed_keys_.insert(settings::normalised_path_key(path, os_)).second) {
            continue;
        }
        selected_files_.push_back(path);
        ++added;
    }
    return added;
}

void QuorvelApp::add_files(const std::vector<std::filesystem::path>& paths) {
    finish_restore();
    const std::size_t listed_before = selected_files_.size();
    const int added = append_new_files(paths);
    refresh_file_list(listed_before);
    save_settings();
    if (added == 0) {
        set_status(QStringLiteral("The selected images were already in the list."));
    } else {
        set_status(QStringLiteral("%1 image(s) added. Choose a goal and press Convert Images.")
                       .arg(added));
    }
}

QString QuorvelApp::image_dialog_folder() const {
    std::error_code error;
    if (!last_image_folder_.empty() && std::filesystem::is_directory(last_image_folder_, error)) {
        return path_to_qstring(last_image_folder_);
    }
    return path_to_qstring(settings::Environment::current().home);
}

void QuorvelApp::select_images() {
    finish_restore();
    const QStringList chosen = seams_->open_file_names(
        root_, QStringLiteral("Add images"),
        {QStringLiteral("Supported images (*.jpg *.jpeg *.png *.webp *.heic *.heif *.hif *.avif)"),
         QStringLiteral("JPEG images (*.jpg *.jpeg)"), QStringLiteral("PNG images (*.png)"),
         QStringLiteral("WebP images (*.webp)"),
         QStringLiteral("HEIC / HEIF / AVIF images (*.heic *.heif *.hif *.avif)"),
         QStringLiteral("All files (*.*)")},
        image_dialog_folder());
    if (chosen.isEmpty()) {
        return;
    }
    std::vector<std::filesystem::path> paths;
    paths.reserve(static_cast<std::size_t>(chosen.size()));
    for (const QString& file : chosen) {
        paths.push_back(path_from_qstring(file));
    }
    std::error_code error;
    const std::filesystem::path first = std::filesystem::absolute(paths.front(), error);
    last_image_folder_ = (error ? paths.front() : first).parent_path();
    add_files(paths);
}

void QuorvelApp::import_folder(const std::filesystem::path& folder, bool remember_folder) {
    finish_restore();
    std::vector<std::filesystem::path> images;
    try {
        images = settings::list_folder_images(folder, os_);
    } catch (const std::filesystem::filesystem_error& error) {
        seams_->show_message(root_, MessageKind::Error, QStringLiteral("Folder error"),
                             QStringLiteral("The folder could not be read:\n\n") +
                                 to_qstring(error.code().message()));
        return;
    }
    if (remember_folder) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
        last_image_folder_ = error ? folder : absolute;
    }
    if (images.empty()) {
        seams_->show_message(
            root_, MessageKind::Information, QStringLiteral("No images found"),
            QStringLiteral(
                "This folder contains no supported JPG, PNG, WebP, HEIC, HEIF or AVIF images."));
        return;
    }
    const std::size_t listed_before = selected_files_.size();
    const int added = append_new_files(images);
    refresh_file_list(listed_before);
    save_settings();
    if (added == 0) {
        set_status(QStringLiteral("All supported images from this folder were already selected."));
    } else {
        set_status(QStringLiteral("%1 image(s) imported from folder: %2. Photos are now shown in "
                                  "the app list and preview.")
                       .arg(added)
                       .arg(to_qstring(file_name_of(folder))));
    }
}

void QuorvelApp::select_folder() {
    finish_restore();
    const QString chosen =
        seams_->choose_folder(root_, QStringLiteral("Import whole folder"), image_dialog_folder());
    if (chosen.isEmpty()) {
        return;
    }
    // The folder's own name even when the chooser returns it with a closing separator.
    QString folder = chosen;
    while (folder.size() > 1 && (folder.endsWith('/') || folder.endsWith('\\'))) {
        folder.chop(1);
    }
    import_folder(path_from_qstring(folder), true);
}

void QuorvelApp::add_dropped_paths(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> folders;
    for (const std::filesystem::path& path : paths) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            folders.push_back(path);
        } else {
            files.push_back(path);
        }
    }
    if (!files.empty()) {
        add_files(files);
    }
    for (const std::filesystem::path& folder : folders) {
        import_folder(folder, false);
    }
}

void QuorvelApp::open_paths(const std::vector<std::filesystem::path>& paths) {
    root_->setWindowState(root_->windowState() & ~Qt::WindowMinimized);
    root_->raise();
    root_->activateWindow();
    // In the order given: the files between two folders are added together, each folder is
    // imported in its place.
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& path : paths) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            if (!files.empty()) {
                add_files(files);
                files.clear();
            }
            import_folder(path, false);
        } else if (std::filesystem::exists(path, error)) {
            files.push_back(path);
        }
    }
    if (!files.empty()) {
        add_files(files);
    }
}

void QuorvelApp::remove_selected() {
    finish_restore();
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) {
        set_status(QStringLiteral("Select one or more images to remove."));
        return;
    }
    // One pass over the list, however many rows go.
    std::vector<bool> removed(selected_files_.size(), false);
    for (const int row : rows) {
        if (row < static_cast<int>(selected_files_.size())) {
            removed[static_cast<std::size_t>(row)] = true;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < selected_files_.size(); ++i) {
        if (!removed[i]) {
            selected_files_[kept++] = std::move(selected_files_[i]);
        }
    }
    selected_files_.resize(kept);
    listed_keys_.clear();
    for (const std::filesystem::path& path : selected_files_) {
        listed_keys_.insert(settings::normalised_path_key(path, os_));
    }
    refresh_file_list(static_cast<std::size_t>(rows.front()));
    progress_bar_->setValue(0);
    save_settings();
    set_status(rows.size() == 1
                   ? QStringLiteral("1 image removed from the selection.")
                   : QStringLiteral("%1 images removed from the selection.").arg(rows.size()));
}

void QuorvelApp::clear_selection() {
    finish_restore();
    selected_files_.clear();
    listed_keys_.clear();
    refresh_file_list();
    progress_bar_->setValue(0);
    set_status(QStringLiteral("Selection cleared. Select one or more images."));
    save_settings();
}

std::int64_t QuorvelApp::get_selected_files_total_size() const {
    std::int64_t total = 0;
    for (const std::filesystem::path& path : selected_files_) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (!error) {
            total += static_cast<std::int64_t>(size);
        }
    }
    return total;
}

void QuorvelApp::refresh_file_list(std::size_t unchanged_rows) {
    {
        const QSignalBlocker block(file_listbox_);
        // The rows before `unchanged_rows` show their entries already; only the rest are made
        // again, so that adding to a long list costs what is added.
        const int kept =
            static_cast<int>(std::min({unchanged_rows, selected_files_.size(),
                                       static_cast<std::size_t>(file_listbox_->count())}));
        if (kept == 0) {
            file_listbox_->clear();
        }
        while (file_listbox_->count() > kept) {
            delete file_listbox_->takeItem(file_listbox_->count() - 1);
        }
        for (std::size_t i = static_cast<std::size_t>(kept); i < selected_files_.size(); ++i) {
            const std::filesystem::path& path = selected_files_[i];
            auto* row = new QListWidgetItem(to_qstring(file_name_of(path)));
            // Same-named files from two folders differ in their full paths.
            row->setToolTip(QDir::toNativeSeparators(path_to_qstring(path)));
            file_listbox_->addItem(row);
        }
        file_listbox_->scrollToTop();
    }
    if (selected_files_.empty()) {
        file_count_label_->setText(QStringLiteral("No images selected"));
        preview_name_var_.set(QStringLiteral("No image selected"));
        update_filename_example();
        draw_empty_preview();
        return;
    }
    const QString size = to_qstring(batch::format_file_size(get_selected_files_total_size()));
    file_count_label_->setText(
        selected_files_.size() == 1
            ? QStringLiteral("1 image selected • %1").arg(size)
            : QStringLiteral("%1 images selected • %2").arg(selected_files_.size()).arg(size));
    select_single_row(0);
    show_preview_for_index(0);
    update_filename_example();
}

void QuorvelApp::on_file_selected() {
    finish_restore();
    if (is_converting_) {
        return;
    }
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) {
        return;
    }
    show_preview_for_index(rows.front());
    update_filename_example();
    save_settings();
}

}  // namespace quorvel::ui
