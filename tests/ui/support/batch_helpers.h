#pragma once

// Running real batches from the window in tests: waiting for the end by pumping the event
// loop, and recording what the status line and the progress bar were set to.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/temp_dir.h"
#include "ui/text/qt_text.h"
#include "ui/widgets/progress_display.h"
#include "ui/window/quorvel_app.h"

namespace quorvel::testing {

// Pumps the event loop until the batch has ended; false when it did not end in time.
[[nodiscard]] inline bool wait_for_batch(ui::QuorvelApp& window,
                                         std::chrono::seconds limit = std::chrono::seconds(60)) {
    QElapsedTimer clock;
    clock.start();
    while (window.is_converting()) {
        if (clock.elapsed() > std::chrono::milliseconds(limit).count()) {
            return false;
        }
        QTest::qWait(10);
    }
    return true;
}

// Every text the status line is set to, in order.
class StatusRecorder {
  public:
    explicit StatusRecorder(ui::QuorvelApp& window) {
        connection_ = QObject::connect(&window.status_var(), &ui::TextVar::changed,
                                       [this](const QString& text) { texts.append(text); });
    }
    ~StatusRecorder() { QObject::disconnect(connection_); }
    StatusRecorder(const StatusRecorder&) = delete;
    StatusRecorder& operator=(const StatusRecorder&) = delete;

    QStringList texts;

  private:
    QMetaObject::Connection connection_;
};

inline std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline std::vector<std::filesystem::path> reports_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> reports;
    for (const auto& path : files_in(folder)) {
        if (base::path_to_utf8(path.filename()).rfind("Quorvel_Report_", 0) == 0) {
            reports.push_back(path);
        }
    }
    return reports;
}

}  // namespace quorvel::testing
