#include "ui/system/seams.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>
#endif

namespace quorvel::ui {

namespace {

class DesktopSeams : public Seams {
  public:
    QStringList open_file_names(QWidget* parent, const QString& title, const QStringList& filters,
                                const QString& start_folder) override {
        return QFileDialog::getOpenFileNames(parent, title, start_folder, filters.join(";;"));
    }

    QString choose_folder(QWidget* parent, const QString& title,
                          const QString& start_folder) override {
        return QFileDialog::getExistingDirectory(parent, title, start_folder);
    }

    void start_detached(const QString& program, const QStringList& arguments) override {
        QProcess process;
        process.setProgram(program);
        process.setArguments(arguments);
        if (!process.startDetached()) {
            // Qt names the failing call ("execv: No such file or directory"), and Qt 6.8 says
            // "Child process set up failed: " before it; the user needs only the system's words.
            QString description = process.errorString();
            description.remove(QRegularExpression(QStringLiteral("^(?:[A-Za-z_ ]+: )+")));
            throw std::runtime_error(description.toStdString());
        }
    }

    void shell_open(const QString& path) override {
#if defined(_WIN32)
        const std::wstring file = QDir::toNativeSeparators(path).toStdWString();
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        // No dialog of the shell's own: the failure is reported by the window.
        info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"open";
        info.lpFile = file.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!ShellExecuteExW(&info)) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category());
        }
#else
        (void)path;
        throw std::system_error(std::make_error_code(std::errc::function_not_supported));
#endif
    }

    void show_message(QWidget* parent, MessageKind kind, const QString& title,
                      const QString& text) override {
        const QMessageBox::Icon icon = kind == MessageKind::Information ? QMessageBox::Information
                                       : kind == MessageKind::Warning   ? QMessageBox::Warning
                                                                        : QMessageBox::Critical;
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        // Paths and error texts can be copied from the box.
        box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        keep_lines_whole(box, text);
        box.exec();
    }

    bool ask(QWidget* parent, const QString& title, const QString& text, const QString& accept_text,
             const QString& reject_text) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        QPushButton* accept = box.addButton(accept_text, QMessageBox::AcceptRole);
        QPushButton* reject = box.addButton(reject_text, QMessageBox::RejectRole);
        // Return keeps what is going on; only a deliberate choice changes it.
        box.setDefaultButton(reject);
        box.setEscapeButton(reject);
        box.exec();
        return box.clickedButton() == accept;
    }

  private:
    // The box wraps long lines at a narrow width, which splits the folder and report paths.
    // It is made wide enough for its longest line, up to a width that still reads well.
    static void keep_lines_whole(QMessageBox& box, const QString& text) {
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (!label) {
            return;
        }
        const QFontMetrics metrics(label->font());
        int widest = 0;
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            widest = std::max(widest, metrics.horizontalAdvance(line));
        }
        label->setMinimumWidth(std::min(widest + 2, MAXIMUM_LINE_WIDTH));
    }

    static constexpr int MAXIMUM_LINE_WIDTH = 720;
};

}  // namespace

std::shared_ptr<Seams> desktop_seams() {
    return std::make_shared<DesktopSeams>();
}

}  // namespace quorvel::ui
