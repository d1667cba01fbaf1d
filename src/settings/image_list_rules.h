#pragma once

// The rules of the image list that the window and the terminal program share: which paths are
// the same entry, which files a folder gives, in which order, and which entries of a stored
// list can be listed again.

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.h"

namespace quorvel::settings {

// Separators unified, repeated separators and "." components removed; on Windows also in
// lower case, since its file system ignores letter case.
std::string normalised_path_key(const std::filesystem::path& path, base::OsKind os);
bool is_same_entry(const std::filesystem::path& a, const std::filesystem::path& b, base::OsKind os);

// Of a stored image list, the entries with a supported extension that name existing regular
// files (links followed), each once, in their order. Once `stop` turns true it gives up and
// returns what it has.
std::vector<std::filesystem::path> restorable_files(
    const std::vector<std::filesystem::path>& stored, base::OsKind os,
    const std::atomic<bool>& stop);

// The folder's direct entries that are regular files (links followed) with a supported
// extension, sorted by path: on Windows ignoring letter case, elsewhere by character codes.
// Throws std::filesystem::filesystem_error when the folder cannot be listed.
std::vector<std::filesystem::path> list_folder_images(const std::filesystem::path& folder,
                                                      base::OsKind os);

}  // namespace quorvel::settings
