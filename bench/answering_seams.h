#pragma once

// The window's dialogs and desktop calls for the window benchmarks: the file dialog answers
// with `files`, the folder dialog with `folder`, questions with "no"; message boxes are printed.

#include <cstdio>

#include <QString>
#include <QStringList>

#include "ui/system/seams.h"

namespace quorvel::bench {

class AnsweringSeams : public ui::Seams {
  public:
    QStringList files;
    QString folder;
    QStringList open_file_names(QWidget*, const QString&, const QStringList&,
                                const QString&) override {
        return files;
    }
    QString choose_folder(QWidget*, const QString&, const QString&) override { return folder; }
    void show_message(QWidget*, ui::MessageKind, const QString& title, const QString&) override {
        std::printf("  message box: %s\n", title.toUtf8().constData());
    }
    bool ask(QWidget*, const QString&, const QString&, const QString&, const QString&) override {
        return false;
    }
    void start_detached(const QString&, const QStringList&) override {}
    void shell_open(const QString&) override {}
};

}  // namespace quorvel::bench
