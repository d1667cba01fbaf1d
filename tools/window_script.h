#pragma once

// What the screenshot programs that drive the real window share: the file dialog answered
// with chosen photos, waiting while the window works, finding its widgets, photographing the
// screen, and converting through the completion box.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "base/text.h"
#include "ui/system/seams.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::tools {

// The desktop's own dialogs and message boxes, except that the file dialog is answered with
// the photos, as a person would pick them. Message boxes and questions are printed too.
class PickingSeams : public ui::Seams {
  public:
    QStringList files;
    QStringList open_file_names(QWidget*, const QString&, const QStringList&,
                                const QString&) override {
        return files;
    }
    QString choose_folder(QWidget* parent, const QString& title, const QString& start) override {
        return desktop_->choose_folder(parent, title, start);
    }
    void show_message(QWidget* parent, ui::MessageKind kind, const QString& title,
                      const QString& text) override {
        std::printf("message box \"%s\":\n%s\n", title.toUtf8().constData(),
                    text.toUtf8().constData());
        desktop_->show_message(parent, kind, title, text);
    }
    bool ask(QWidget* parent, const QString& title, const QString& text, const QString& accept_text,
             const QString& reject_text) override {
        std::printf("question \"%s\":\n%s\n", title.toUtf8().constData(),
                    text.toUtf8().constData());
        return desktop_->ask(parent, title, text, accept_text, reject_text);
    }
    void start_detached(const QString& program, const QStringList& arguments) override {
        desktop_->start_detached(program, arguments);
    }
    void shell_open(const QString& path) override { desktop_->shell_open(path); }

  private:
    std::shared_ptr<ui::Seams> desktop_ = ui::desktop_seams();
};

inline void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

inline bool report(bool saved, const std::filesystem::path& file, const QPixmap& shot) {
    std::printf("%s %s (%dx%d)\n", saved ? "saved" : "FAILED",
                quorvel::base::path_to_utf8(file).c_str(), shot.width(), shot.height());
    return saved;
}

// What the screen shows of the window and of a dialog over it.
inline bool save_screen(QWidget& window, const std::filesystem::path& file,
                        const QWidget* dialog = nullptr) {
    QRect area = window.frameGeometry();
    if (dialog) {
        area = area.united(dialog->frameGeometry());
    }
    const QPixmap shot =
        window.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    return report(shot.save(QString::fromStdString(file.string())), file, shot);
}

// A widget as it paints itself at this moment, before the screen has caught up.
inline bool save_rendering(QWidget& widget, const std::filesystem::path& file) {
    const QPixmap shot = widget.grab();
    return report(shot.save(QString::fromStdString(file.string())), file, shot);
}

template <typename T>
T* find(QWidget& root, const char* name) {
    T* widget = root.findChild<T*>(QString::fromLatin1(name));
    if (!widget) {
        std::fprintf(stderr, "screenshots: no widget %s\n", name);
        std::exit(1);
    }
    return widget;
}

// Clicks Convert, waits for the modal completion box, photographs the screen with it (when
// a file is given) and presses its button.
inline bool convert_and_answer(QWidget& root, ui::QuorvelApp& app,
                               const std::filesystem::path& file) {
    bool answered = false;
    bool ok = true;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, &root, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || answered) {
            return;
        }
        answered = true;
        settle(500);
        if (!file.empty()) {
            ok = save_screen(root, file, box);
        }
        QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    });
    watcher.start(50);
    QTest::mouseClick(find<QPushButton>(root, "convert_button"), Qt::LeftButton);
    QElapsedTimer batch;
    batch.start();
    while ((app.is_converting() || !answered) && batch.elapsed() < 120000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    settle(500);
    if (!answered) {
        std::fprintf(stderr, "screenshots: no completion box\n");
    }
    return ok && answered;
}

}  // namespace quorvel::tools
