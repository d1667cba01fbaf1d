#include "ui/system/desktop.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <QStringList>

#include "base/text.h"
#include "batch/report.h"
#include "settings/catalogue.h"
#include "ui/text/qt_text.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

namespace {

namespace fs = std::filesystem;

// The words of the system, without the library's wrapping ("filesystem error: ...").
QString failure_description(const std::exception& error) {
    if (const auto* file_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
        return to_qstring(file_error->code().message());
    }
    return to_qstring(error.what());
}

QString folder_text(const TextVar& var) {
    return var.get().trimmed();
}

}  // namespace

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
        const fs::file_time_type modified = fs::last_write_time(path, entry_error);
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

void QuorvelApp::open_output_folder() {
    const QString folder = folder_text(output_folder_var_);
    if (folder.isEmpty()) {
        seams_->show_message(root_, MessageKind::Error, QStringLiteral("Output folder missing"),
                             QStringLiteral("Choose an output folder first."));
        return;
    }
    try {
        const fs::path path = path_from_qstring(folder);
        fs::create_directories(path);
        open_path(path, os_, *seams_);
    } catch (const std::exception& error) {
        seams_->show_message(root_, MessageKind::Error, QStringLiteral("Open folder failed"),
                             QStringLiteral("The output folder could not be opened:\n\n") +
                                 failure_description(error));
    }
}

void QuorvelApp::open_latest_report() {
    std::error_code error;
    if (!last_report_path_ || !fs::exists(*last_report_path_, error)) {
        const QString folder = folder_text(output_folder_var_);
        if (folder.isEmpty()) {
            seams_->show_message(
                root_, MessageKind::Information, QStringLiteral("No report found"),
                QStringLiteral("Choose an output folder or convert images first."));
            return;
        }
        const std::optional<fs::path> found = find_latest_report(path_from_qstring(folder), os_);
        if (!found) {
            seams_->show_message(root_, MessageKind::Information, QStringLiteral("No report found"),
                                 QStringLiteral("No conversion report was found in the current "
                                                "output folder yet. Convert images first to "
                                                "create a report."));
            return;
        }
        last_report_path_ = *found;
    }
    try {
        open_path(*last_report_path_, os_, *seams_);
    } catch (const std::exception& failure) {
        seams_->show_message(
            root_, MessageKind::Error, QStringLiteral("Open report failed"),
            QStringLiteral("The report could not be opened:\n\n") + failure_description(failure));
    }
}

void QuorvelApp::show_about() {
    const QStringList lines = {
        QStringLiteral("Quorvel ") + to_qstring(settings::APP_VERSION),
        QStringLiteral("Prefix Case Polish"),
        QString(),
        QStringLiteral("Quorvel for everyday use."),
        QString(),
        QStringLiteral("This app makes photo copies smaller, cleaner and easier to share."),
        QString(),
        QStringLiteral("What you can do:"),
        QStringLiteral("• Add photos or import a whole folder"),
        QStringLiteral("• Resize, convert and compress photos"),
        QStringLiteral("• Make square listing photos with a white background"),
        QStringLiteral("• Add optional watermark text"),
        QStringLiteral("• Open the output folder after conversion"),
        QString(),
        QStringLiteral("Privacy & safety:"),
        QStringLiteral("• Original photos are never changed"),
        QStringLiteral("• Photos are not uploaded online"),
        QStringLiteral("• Existing output files are not overwritten"),
    };
    seams_->show_message(root_, MessageKind::Information, QStringLiteral("About Quorvel"),
                         lines.join(QLatin1Char('\n')));
}

}  // namespace quorvel::ui
