// What the window does with the desktop: opening the output folder and the latest report, and
// the About message.

#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>

#include <QStringList>

#include "settings/catalogue.h"
#include "ui/system/desktop.h"
#include "ui/text/qt_text.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::ui {

namespace fs = std::filesystem;

namespace {

// The words of the system, without the library's wrapping ("filesystem error: ...").
QString failure_description(const std::exception& error) {
    // The pointer form of dynamic_cast gives null for other exceptions instead of throwing, and
    // those keep their full what().
    if (const auto* file_error = dynamic_cast<const fs::filesystem_error*>(&error)) {
        return to_qstring(file_error->code().message());
    }
    return to_qstring(error.what());
}

// Trimmed as in convert_images(), so that both mean the same folder and a field holding only
// spaces counts as empty.
QString folder_text(const TextVar& var) {
    return var.get().trimmed();
}

}  // namespace

void QuorvelApp::open_output_folder() {
    const QString folder = folder_text(output_folder_var_);
    if (folder.isEmpty()) {
        seams_->show_message(root_, MessageKind::Error, QStringLiteral("Output folder missing"),
                             QStringLiteral("Choose an output folder first."));
        return;
    }
    // create_directories() throws when a part of the path cannot be made, for example because a
    // file has that name. The message below then shows the reason, and the window goes on as
    // before.
    try {
        const fs::path path = path_from_qstring(folder);
        // Makes whatever is missing of the path, so the folder can be opened before a first
        // conversion has created it. A folder that already exists is no error.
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
    // The report of the last batch comes first, even if the output folder has been changed since;
    // the folder is searched only when there is no such report or its file is gone. This form of
    // exists() does not throw, so a path that cannot be checked also leads to the search.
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
        // Kept for the next call, which opens the same report without a search for as long as the
        // file exists.
        last_report_path_ = *found;
    }
    try {
        // The file can still vanish after the check above, so a failure to open it is reported on
        // its own.
        open_path(*last_report_path_, os_, *seams_);
    } catch (const std::exception& failure) {
        seams_->show_message(
            root_, MessageKind::Error, QStringLiteral("Open report failed"),
            QStringLiteral("The report could not be opened:\n\n") + failure_description(failure));
    }
}

void QuorvelApp::show_about() {
    // Each entry is one line of the box. The last lines on unchanged originals and existing files
    // say the same as the summary in finish_conversion_ui(), so a change to one wording belongs in
    // the other too.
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
