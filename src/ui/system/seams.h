#pragma once

// Everything through which the window waits for the user outside its own controls (dialogs,
// the folder chooser, message boxes) or hands a path to the desktop. Tests replace it.

#include <filesystem>
#include <memory>

#include <QString>
#include <QStringList>

class QWidget;

namespace quorvel::ui {

enum class MessageKind { Information, Warning, Error };

// What the desktop's open service starts. Nothing started is waited for.
class ProcessStarter {
  public:
    virtual ~ProcessStarter() = default;

    // Starts `program` with `arguments`, each handed over as it is, never through a shell.
    // When it cannot be started, throws an exception whose what() is the system's
    // description of the failure.
    virtual void start_detached(const QString& program, const QStringList& arguments) = 0;
    // The Windows shell's open action on a path, as a double-click in the file manager.
    // Fails like start_detached.
    virtual void shell_open(const QString& path) = 0;
};

class Seams : public ProcessStarter {
  public:
    // The chosen files, or none when the user cancels. `filters` in Qt's form, e.g.
    // "PNG images (*.png)"; the first is preselected. The dialog opens in `start_folder`.
    virtual QStringList open_file_names(QWidget* parent, const QString& title,
                                        const QStringList& filters,
                                        const QString& start_folder) = 0;
    // The chosen folder, or an empty text when the user cancels.
    virtual QString choose_folder(QWidget* parent, const QString& title,
                                  const QString& start_folder) = 0;
    virtual void show_message(QWidget* parent, MessageKind kind, const QString& title,
                              const QString& text) = 0;
    // A question with two answers: true for `accept_text`, false for `reject_text`, which is
    // also the answer when the box is closed or Esc is pressed.
    virtual bool ask(QWidget* parent, const QString& title, const QString& text,
                     const QString& accept_text, const QString& reject_text) = 0;
};

// The real dialogs and message boxes of the desktop.
std::shared_ptr<Seams> desktop_seams();

}  // namespace quorvel::ui
