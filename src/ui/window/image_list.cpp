/*
 * Keeps the list of chosen images and the widget that shows it in step while files are added,
 * imported, restored, removed or cleared. Row i of the widget shows selected_files_[i], and
 * listed_keys_ holds the normalised key of each listed path, so that duplicates are refused
 * without a search. A change updates the files and keys first, then calls refresh_file_list, which
 * remakes the rows from the first changed one and previews the first image. Entry points that
 * change the list call finish_restore before anything else, because a restore still pending would
 * replace the list.
 */
#include <algorithm>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <variant>

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSignalBlocker>

#include "settings/catalogue.h"
#include "settings/image_list_rules.h"
#include "settings/store.h"
#include "ui/system/stored_list_check.h"
#include "ui/text/qt_text.h"
#include "ui/window/image_list_rules.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

// The rows come in ascending order whatever the order of the clicks. Callers rely on this when
// they take front() as the topmost selected row.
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
    // The list's signals are held back, so a selection made by code is not handled as if the user
    // had made it. A row out of range leaves nothing selected.
    const QSignalBlocker block(file_listbox_);
    file_listbox_->clearSelection();
    if (row < 0 || row >= file_listbox_->count()) {
        return;
    }
    QListWidgetItem* item = file_listbox_->item(row);
    // NoUpdate moves only the keyboard position; the selection itself is set by the next line.
    file_listbox_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    item->setSelected(true);
    file_listbox_->scrollToItem(item);
}

// The result is 0 both for the first row and for no selection, even in an empty list, so it does
// not prove that such a row exists.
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
    // The check calls back from its own thread, where widgets must not be touched. The queued call
    // runs finish_restore later in the thread of this object; it goes by name, so the method must
    // stay known to Qt's meta-object system.
    restore_ = std::make_unique<StoredListCheck>(std::move(stored_files), os_, [this] {
        QMetaObject::invokeMethod(this, "finish_restore", Qt::QueuedConnection);
    });
}

void QuorvelApp::finish_restore() {
    // Whoever comes first takes the result: the queued call or a method that needs the list. The
    // later call finds no restore_ and does nothing.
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
    // The keys are built anew from the files that were kept, so they match the list exactly before
    // anything is added to it.
    listed_keys_.clear();
    for (const std::filesystem::path& path : selected_files_) {
        listed_keys_.insert(settings::normalised_path_key(path, os_));
    }
    refresh_file_list();

    const auto count = static_cast<std::int64_t>(selected_files_.size());
    // At least one file is left here, so the bounds are in order. With five files, a stored index
    // of 7 becomes 4 and a negative one becomes 0. This has to follow refresh_file_list, which
    // selects row 0.
    const int index = static_cast<int>(std::clamp<std::int64_t>(stored_index_, 0, count - 1));
    select_single_row(index);
    show_preview_for_index(index);
    update_filename_example();

    set_status(restored_status(count));
}

int QuorvelApp::append_new_files(const std::vector<std::filesystem::path>& paths) {
    int added = 0;
    for (const std::filesystem::path& path : paths) {
        // The extension is tested first, so an unsupported path never enters the key set. The
        // insertion then fails for a path already listed and also for one that occurs twice in
        // `paths`.
        if (!settings::is_supported_extension(path) ||
            !listed_keys_.insert(settings::normalised_path_key(path, os_)).second) {
            continue;
        }
        selected_files_.push_back(path);
        ++added;
    }
    return added;
}

int QuorvelApp::add_files(const std::vector<std::filesystem::path>& paths, bool say) {
    finish_restore();
    // This count is the number of rows that stay as they are, so it must be taken after
    // finish_restore and before the new files are appended.
    const std::size_t listed_before = selected_files_.size();
    const int added = append_new_files(paths);
    refresh_file_list(listed_before);
    save_settings();
    if (say) {
        set_status(added_status(added));
    }
    return added;
}

QString QuorvelApp::image_dialog_folder() const {
    // With an error code, a folder that cannot be examined counts as missing instead of throwing,
    // and the home folder is used.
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
    // A bare file name has no parent folder, so the path is made absolute before its parent is
    // taken. If that fails, the path as chosen has to do.
    const std::filesystem::path first = std::filesystem::absolute(paths.front(), error);
    last_image_folder_ = (error ? paths.front() : first).parent_path();
    add_files(paths);
}

int QuorvelApp::import_folder(const std::filesystem::path& folder, bool remember_folder, bool say) {
    finish_restore();
    std::vector<std::filesystem::path> images;
    // A folder that cannot be read is reported even when `say` is false, since that flag silences
    // only the status line. The 0 returned lets a caller go on adding up its other folders.
    try {
        images = settings::list_folder_images(folder, os_);
    } catch (const std::filesystem::filesystem_error& error) {
        seams_->show_message(root_, MessageKind::Error, QStringLiteral("Folder error"),
                             QStringLiteral("The folder could not be read:\n\n") +
                                 to_qstring(error.code().message()));
        return 0;
    }
    // The folder is remembered before its images are counted, so the next dialog opens there even
    // if it held none.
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
        return 0;
    }
    const std::size_t listed_before = selected_files_.size();
    const int added = append_new_files(images);
    refresh_file_list(listed_before);
    save_settings();
    if (say) {
        set_status(imported_status(added, folder));
    }
    return added;
}

void QuorvelApp::select_folder() {
    finish_restore();
    const QString chosen =
        seams_->choose_folder(root_, QStringLiteral("Import whole folder"), image_dialog_folder());
    if (chosen.isEmpty()) {
        return;
    }
    import_folder(path_from_qstring(without_closing_separators(chosen)), true);
}

void QuorvelApp::add_dropped_paths(const std::vector<std::filesystem::path>& paths) {
    const DroppedPaths dropped = split_dropped_paths(paths);
    add_paths(dropped.files, dropped.folders);
}

void QuorvelApp::add_paths(const std::vector<std::filesystem::path>& files,
                           const std::vector<std::filesystem::path>& folders) {
    // One folder alone says what it imported, as its button does.
    if (files.empty() && folders.size() == 1) {
        import_folder(folders.front(), false);
        return;
    }
    if (files.empty() && folders.empty()) {
        return;
    }
    // Each step stays quiet and returns its count, so that one line can give the total: three new
    // files and two folders with four and none make seven.
    int added = files.empty() ? 0 : add_files(files, false);
    for (const std::filesystem::path& folder : folders) {
        added += import_folder(folder, false, false);
    }
    set_status(added_status(added));
}

void QuorvelApp::open_paths(const std::vector<std::filesystem::path>& paths) {
    // Only the minimised flag is cleared, so a maximised window stays maximised. The window comes
    // forward even when no path leads to a step.
    root_->setWindowState(root_->windowState() & ~Qt::WindowMinimized);
    root_->raise();
    root_->activateWindow();
    const std::vector<HandedOverStep> steps = handed_over_steps(paths);
    // In the order given, with one status line for all that was added.
    if (steps.size() == 1 && std::holds_alternative<std::filesystem::path>(steps.front())) {
        import_folder(std::get<std::filesystem::path>(steps.front()), false);
        return;
    }
    if (steps.empty()) {
        return;
    }
    int added = 0;
    for (const HandedOverStep& step : steps) {
        if (const auto* files = std::get_if<std::vector<std::filesystem::path>>(&step)) {
            added += add_files(*files, false);
        } else {
            added += import_folder(std::get<std::filesystem::path>(step), false, false);
        }
    }
    set_status(added_status(added));
}

void QuorvelApp::remove_selected() {
    finish_restore();
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) {
        set_status(QStringLiteral("Select one or more images to remove."));
        return;
    }
    // Removal works by position, so the rows must have been read from the widget while it still
    // matched selected_files_. The keys are rebuilt afterwards, so that a removed image can be
    // added again.
    remove_rows(selected_files_, rows);
    listed_keys_.clear();
    for (const std::filesystem::path& path : selected_files_) {
        listed_keys_.insert(settings::normalised_path_key(path, os_));
    }
    // The rows above the topmost removed one are unchanged. Removing rows 2 and 5 of eight keeps
    // rows 0 and 1 and makes the other four again.
    refresh_file_list(static_cast<std::size_t>(rows.front()));
    progress_bar_->setValue(0);
    save_settings();
    set_status(removed_status(rows.size()));
}

void QuorvelApp::clear_selection() {
    // A restore still under way is ended first; otherwise its result would fill the list again
    // after it was cleared.
    finish_restore();
    selected_files_.clear();
    listed_keys_.clear();
    refresh_file_list();
    progress_bar_->setValue(0);
    set_status(QStringLiteral("Selection cleared. Select one or more images."));
    save_settings();
}

std::int64_t QuorvelApp::get_selected_files_total_size() const {
    return total_file_size(selected_files_);
}

void QuorvelApp::refresh_file_list(std::size_t unchanged_rows) {
    {
        // The inner block ends the blocking once the rows are done. Until then the widget and
        // selected_files_ may differ, and no slot should see the list in that state.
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
            // takeItem gives up ownership, so the item must be deleted here. Taking from the end
            // leaves the positions of the kept rows alone.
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
    file_count_label_->setText(
        count_label_text(selected_files_.size(), get_selected_files_total_size()));
    // Each refresh of a list that is not empty goes back to the first image. A caller that wants
    // another row has to select it afterwards, as finish_restore does.
    select_single_row(0);
    show_preview_for_index(0);
    update_filename_example();
}

void QuorvelApp::on_file_selected() {
    finish_restore();
    // During a conversion a click changes neither the preview nor the saved settings.
    if (is_converting_) {
        return;
    }
    const std::vector<int> rows = selected_rows();
    if (rows.empty()) {
        return;
    }
    // With several rows selected, the topmost one is shown, not the one clicked last.
    show_preview_for_index(rows.front());
    update_filename_example();
    save_settings();
}

}  // namespace quorvel::ui
