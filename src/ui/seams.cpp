/*
 * Supplies the dialogs of the real desktop behind the Seams interface, so the application asks for
 * files, folders and messages without naming Qt's dialog classes. Each call is passed straight to
 * one of Qt's static dialog functions, which return once the user has closed the dialog.
 */
#include "ui/seams.h"

#include <QFileDialog>
#include <QMessageBox>

namespace quorvel::ui {

namespace {

class DesktopSeams : public Seams {
  public:
    QStringList open_file_names(QWidget* parent, const QString& title,
                                const QStringList& filters) override {
        // Qt expects the filters in one string with ";;" between them. Cancelling gives an empty
        // list.
        return QFileDialog::getOpenFileNames(parent, title, QString(), filters.join(";;"));
    }

    QString choose_folder(QWidget* parent, const QString& title,
                          const QString& start_folder) override {
        // Cancelling gives an empty string, which callers have to tell apart from a chosen folder.
        return QFileDialog::getExistingDirectory(parent, title, start_folder);
    }

    void show_message(QWidget* parent, MessageKind kind, const QString& title,
                      const QString& text) override {
        switch (kind) {
            case MessageKind::Information:
                QMessageBox::information(parent, title, text);
                break;
            case MessageKind::Warning:
                QMessageBox::warning(parent, title, text);
                break;
            case MessageKind::Error:
                QMessageBox::critical(parent, title, text);
                break;
        }
    }
};

}  // namespace

std::shared_ptr<Seams> desktop_seams() {
    return std::make_shared<DesktopSeams>();
}

}  // namespace quorvel::ui
