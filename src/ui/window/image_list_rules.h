#pragma once

// The image list's rules, apart from the widgets that show it: which rows a removal keeps,
// how dropped or handed-over paths are taken in, what the list's size adds up to, and the
// status line of each change.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <QString>

namespace quorvel::ui {

// The name the list shows for a path: its last part, as UTF-8.
std::string file_name_of(const std::filesystem::path& path);

// Takes the given rows out of `files` in one pass, however many rows go; rows past the end
// are ignored and the others keep their order.
void remove_rows(std::vector<std::filesystem::path>& files, const std::vector<int>& rows);

// Dropped paths: the files, to be added together, and the folders, each imported after them.
struct DroppedPaths {
    std::vector<std::filesystem::path> files;
    std::vector<std::filesystem::path> folders;
};
DroppedPaths split_dropped_paths(const std::vector<std::filesystem::path>& paths);

// Paths handed over by a later start, in the order given: the files between two folders are
// added together, each folder is imported in its place; paths that do not exist are left out.
using HandedOverStep = std::variant<std::vector<std::filesystem::path>, std::filesystem::path>;
std::vector<HandedOverStep> handed_over_steps(const std::vector<std::filesystem::path>& paths);

// The bytes of the files that can be read now; the others count nothing.
std::int64_t total_file_size(const std::vector<std::filesystem::path>& files);

// The folder's own name even when the chooser returns it with a closing separator.
QString without_closing_separators(QString folder);

// The status line after adding files, importing a folder, removing rows and restoring the
// stored list, and the count line above the list.
QString added_status(int added);
QString imported_status(int added, const std::filesystem::path& folder);
QString removed_status(std::size_t removed);
QString restored_status(std::int64_t restored);
QString count_label_text(std::size_t count, std::int64_t total_size);

}  // namespace quorvel::ui
