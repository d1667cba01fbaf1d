#pragma once

// Handing a file or folder to the desktop, and finding the newest conversion report.

#include <filesystem>
#include <optional>
#include <string>

#include "base/platform.h"
#include "ui/system/seams.h"

namespace quorvel::ui {

// Opens the path with the desktop's default application: the shell's open action on
// Windows, "open" on macOS, "xdg-open" elsewhere. The started program is not waited for.
// Throws when the service cannot be started: with the system's description, after the name of
// the program where one was to be started ("xdg-open: No such file or directory").
void open_path(const std::filesystem::path& path, base::OsKind os, ProcessStarter& starter);

// Whether a file name is a conversion report's, "Quorvel_Report_*.txt"; letter case counts
// except on Windows.
bool is_report_file_name(const std::string& file_name, base::OsKind os);

// The report in the folder's own entries that was modified last; none when the folder holds
// none or cannot be read.
std::optional<std::filesystem::path> find_latest_report(const std::filesystem::path& folder,
                                                        base::OsKind os);

}  // namespace quorvel::ui
