#include "ui/system/desktop.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/system_file.h"
#include "base/text.h"
#include "batch/report.h"
#include "ui/text/qt_text.h"

namespace quorvel::ui {

namespace fs = std::filesystem;

void open_path(const fs::path& path, base::OsKind os, ProcessStarter& starter) {
    const QString text = path_to_qstring(path);
    if (os == base::OsKind::Windows) {
        starter.shell_open(text);
        return;
    }
    const QString program =
        os == base::OsKind::MacOS ? QStringLiteral("open") : QStringLiteral("xdg-open");
    try {
        starter.start_detached(program, {text});
    } catch (const std::exception& error) {
        // The system's words alone ("No such file or directory") would read as if the folder
        // or report were missing.
        throw std::runtime_error((program + QStringLiteral(": ")).toStdString() + error.what());
    }
}

bool is_report_file_name(const std::string& file_name, base::OsKind os) {
    const QString prefix = to_qstring(batch::REPORT_NAME_PREFIX);
    const QString suffix = to_qstring(batch::REPORT_NAME_SUFFIX);
    const QString name = to_qstring(file_name);
    // The star may stand for nothing, but prefix and suffix may not overlap.
    if (name.size() < prefix.size() + suffix.size()) {
        return false;
    }
    const Qt::CaseSensitivity letter_case =
        os == base::OsKind::Windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
    return name.startsWith(prefix, letter_case) && name.endsWith(suffix, letter_case);
}

std::optional<fs::path> find_latest_report(const fs::path& folder, base::OsKind os) {
    std::optional<fs::path> latest;
    fs::file_time_type latest_time;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::path& path = entries->path();
        if (!is_report_file_name(base::path_to_utf8(path.filename()), os)) {
            continue;
        }
        std::error_code entry_error;
        if (!fs::is_regular_file(path, entry_error)) {
            continue;
        }
        const fs::file_time_type modified = base::last_write_time(path, entry_error);
        if (entry_error) {
            continue;
        }
        // Two reports of the same moment: the one whose name sorts last, so the choice does
        // not depend on the order in which the folder lists them.
        if (!latest || modified > latest_time ||
            (modified == latest_time && path.filename() > latest->filename())) {
            latest = path;
            latest_time = modified;
        }
    }
    return latest;
}

}  // namespace quorvel::ui
