/*
 * Works out what image_list.cpp applies to the window: sorting incoming paths into files and
 * folders, closing the gaps after a removal, adding up sizes and wording the status lines. The
 * functions keep no state and touch no widgets, but several ask the file system, so their results
 * hold only for the moment of the call. File system errors there are taken through error_code, so
 * an unreadable path changes the result instead of throwing.
 */
#include "ui/window/image_list_rules.h"

#include <system_error>
#include <utility>

#include "base/text.h"
#include "batch/formatting.h"
#include "ui/text/qt_text.h"

namespace quorvel::ui {

// A path that ends in a separator has an empty last part, which is why select_folder trims its
// choice before the name reaches imported_status.
std::string file_name_of(const std::filesystem::path& path) {
    return base::path_to_utf8(path.filename());
}

// Marks first, then moves the kept entries forward, so the order of `rows` and repeats in it do
// not matter. Rows must be zero or more. For a, b, c, d and rows 0 and 2, b moves to place 0, d to
// place 1, and the list shrinks to 2.
void remove_rows(std::vector<std::filesystem::path>& files, const std::vector<int>& rows) {
    std::vector<bool> removed(files.size(), false);
    for (const int row : rows) {
        if (row < static_cast<int>(files.size())) {
            removed[static_cast<std::size_t>(row)] = true;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!removed[i]) {
            files[kept++] = std::move(files[i]);
        }
    }
    files.resize(kept);
}

DroppedPaths split_dropped_paths(const std::vector<std::filesystem::path>& paths) {
    DroppedPaths dropped;
    for (const std::filesystem::path& path : paths) {
        std::error_code error;
        // A path that is missing or cannot be examined counts as a file here.
        if (std::filesystem::is_directory(path, error)) {
            dropped.folders.push_back(path);
        } else {
            dropped.files.push_back(path);
        }
    }
    return dropped;
}

// Given a.jpg, a folder and b.jpg, all existing, this yields three steps: the files so far, the
// folder, then the remaining file. No step holds an empty group of files.
std::vector<HandedOverStep> handed_over_steps(const std::vector<std::filesystem::path>& paths) {
    std::vector<HandedOverStep> steps;
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& path : paths) {
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            if (!files.empty()) {
                steps.emplace_back(std::move(files));
                // A moved-from vector has no specified content, so it is emptied before collecting
                // the next group.
                files.clear();
            }
            steps.emplace_back(path);
        } else if (std::filesystem::exists(path, error)) {
            files.push_back(path);
        }
    }
    if (!files.empty()) {
        steps.emplace_back(std::move(files));
    }
    return steps;
}

std::int64_t total_file_size(const std::vector<std::filesystem::path>& files) {
    std::int64_t total = 0;
    for (const std::filesystem::path& path : files) {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        // On failure file_size returns the largest uintmax_t, which the cast would turn into -1
        // and take a byte off the total.
        if (!error) {
            total += static_cast<std::int64_t>(size);
        }
    }
    return total;
}

QString without_closing_separators(QString folder) {
    // Stops at one character, so that a lone "/" remains a path.
    while (folder.size() > 1 && (folder.endsWith('/') || folder.endsWith('\\'))) {
        folder.chop(1);
    }
    return folder;
}

QString added_status(int added) {
    if (added == 0) {
        return QStringLiteral("The selected images were already in the list.");
    }
    return QStringLiteral("%1 image(s) added. Choose a goal and press Convert Images.").arg(added);
}

QString imported_status(int added, const std::filesystem::path& folder) {
    if (added == 0) {
        return QStringLiteral("All supported images from this folder were already selected.");
    }
    return QStringLiteral(
               "%1 image(s) imported from folder: %2. Photos are now shown in "
               "the app list and preview.")
        .arg(added)
        .arg(to_qstring(file_name_of(folder)));
}

QString removed_status(std::size_t removed) {
    return removed == 1 ? QStringLiteral("1 image removed from the selection.")
                        : QStringLiteral("%1 images removed from the selection.").arg(removed);
}

QString restored_status(std::int64_t restored) {
    return restored == 1
               ? QStringLiteral("Ready. Last selected image was restored.")
               : QStringLiteral("Ready. %1 last selected images were restored.").arg(restored);
}

// In the singular text %1 is the size, in the plural it is the count and %2 the size. Zero does
// not get here from refresh_file_list, which words an empty list itself.
QString count_label_text(std::size_t count, std::int64_t total_size) {
    const QString size = to_qstring(batch::format_file_size(total_size));
    return count == 1 ? QStringLiteral("1 image selected • %1").arg(size)
                      : QStringLiteral("%1 images selected • %2").arg(count).arg(size);
}

}  // namespace quorvel::ui
