// Drives the real window the way a person would: add three photos, pick "Square Listing",
// type a watermark, convert, and read the completion dialog; then stop a longer batch. Saves
// screenshots of the preview, the progress during the batch, the completion dialog, the
// window afterwards, and the stop.
// Run through tools/e2e_screenshots.sh, which provides the X display and a fresh home folder.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "base/text.h"
#include "engine/image.h"
#include "ui/window/quorvel_app.h"
#include "ui/window/quorvel_app_test_api.h"
#include "window_script.h"

namespace {

namespace fs = std::filesystem;
using quorvel::tools::convert_and_answer;
using quorvel::tools::find;
using quorvel::tools::save_rendering;
using quorvel::tools::save_screen;
using quorvel::tools::settle;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PHOTO_FOLDER OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path photos = argv[1];
    const fs::path output = argv[2];
    fs::create_directories(output);
    quorvel::engine::initialise_engine(argv[0]);
    int toolkit_argc = 1;
    QApplication application(toolkit_argc, argv);

    auto seams = std::make_shared<quorvel::tools::PickingSeams>();
    for (const char* name :
         {"recurser_Landscape_1.jpg", "recurser_Portrait_6.jpg", "exif-samples_canon_hdr_NO.jpg"}) {
        const fs::path photo = photos / name;
        if (!fs::is_regular_file(photo)) {
            std::fprintf(stderr, "e2e: missing photo %s\n",
                         quorvel::base::path_to_utf8(photo).c_str());
            return 1;
        }
        seams->files.append(QString::fromStdString(photo.string()));
    }

    QWidget root;
    auto app = std::make_unique<quorvel::ui::QuorvelApp>(
        &root, quorvel::ui::AppOptions{quorvel::base::current_os(), seams});
    root.show();
    settle(800);
    bool ok = true;

    QTest::mouseClick(find<QPushButton>(root, "select_button"), Qt::LeftButton);
    settle(300);

    // The goal list opened with the mouse, "Square Listing" picked with the keyboard.
    auto* goal = find<QComboBox>(root, "preset_box");
    QTest::mouseClick(goal, Qt::LeftButton);
    settle(300);
    QTest::keyClick(goal->view(), Qt::Key_Down);
    QTest::keyClick(goal->view(), Qt::Key_Return);
    settle(300);
    if (goal->currentText() != QStringLiteral("Square Listing")) {
        std::fprintf(stderr, "e2e: the goal is %s\n", goal->currentText().toUtf8().constData());
        return 1;
    }

    auto* watermark = find<QComboBox>(root, "watermark_entry");
    QTest::mouseClick(watermark->lineEdit(), Qt::LeftButton);
    QTest::keyClicks(watermark, QStringLiteral("Harbour Shop"));
    QTest::keyClick(watermark, Qt::Key_Tab);
    settle(600);
    ok = save_screen(root, output / "e2e-1-preview.png") && ok;

    // The second image's processing view and the bar at one of three, as the poll shows it.
    bool progress_saved = false;
    QObject::connect(&app->status_var(), &quorvel::ui::TextVar::changed, &root,
                     [&](const QString& text) {
                         if (!progress_saved && text.startsWith("Processing image 2 of 3:")) {
                             progress_saved = true;
                             ok = save_rendering(root, output / "e2e-2-progress.png") && ok;
                         }
                     });
    ok = convert_and_answer(root, *app, output / "e2e-3-completed.png") && ok;
    ok = save_screen(root, output / "e2e-4-after.png") && ok;
    if (!progress_saved) {
        std::fprintf(stderr, "e2e: the progress of the second image was not seen\n");
        ok = false;
    }

    // One image as PNG: the bar sweeps, as there are no steps to show.
    auto* list = find<QListWidget>(root, "file_listbox");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      list->visualItemRect(list->item(2)).center());
    QTest::mouseClick(find<QPushButton>(root, "remove_button"), Qt::LeftButton);
    auto* format = find<QComboBox>(root, "format_box");
    format->setFocus();
    QTest::keyClick(format, Qt::Key_Down);
    settle(300);
    bool sweep_saved = false;
    QObject::connect(
        &app->status_var(), &quorvel::ui::TextVar::changed, &root, [&](const QString& text) {
            if (!sweep_saved && text.startsWith("Processing image 1 of 1:")) {
                sweep_saved = true;
                // Until its processing view is on the canvas and the block has
                // moved.
                QElapsedTimer waited;
                waited.start();
                while (quorvel::ui::QuorvelAppTestApi(*app).processing_view_pending() &&
                       waited.elapsed() < 5000) {
                    settle(20);
                }
                settle(150);
                ok = save_rendering(root, output / "e2e-5-one-image.png") && ok;
            }
        });
    ok = convert_and_answer(root, *app, {}) && ok;

    // A photo that was moved away after it was added: the batch goes on and says so.
    const fs::path moved = fs::path(std::getenv("HOME")) / "moved-away.jpg";
    fs::copy_file(photos / "recurser_Landscape_1.jpg", moved);
    seams->files = {QString::fromStdString(moved.string())};
    QTest::mouseClick(find<QPushButton>(root, "select_button"), Qt::LeftButton);
    fs::remove(moved);
    ok = convert_and_answer(root, *app, output / "e2e-6-with-errors.png") && ok;
    if (!sweep_saved) {
        std::fprintf(stderr, "e2e: the single image was not seen\n");
        ok = false;
    }
    // A long batch, stopped: Stop in Convert's place, then the summary of what was saved.
    seams->files.clear();
    for (const fs::directory_entry& entry : fs::directory_iterator(photos)) {
        if (entry.path().extension() == ".jpg") {
            seams->files.append(QString::fromStdString(entry.path().string()));
        }
    }
    QTest::mouseClick(find<QPushButton>(root, "clear_button"), Qt::LeftButton);
    QTest::mouseClick(find<QPushButton>(root, "select_button"), Qt::LeftButton);
    format->setFocus();
    QTest::keyClick(format, Qt::Key_Up);
    settle(300);
    bool stop_saved = false;
    QObject::connect(
        &app->status_var(), &quorvel::ui::TextVar::changed, &root, [&](const QString& text) {
            // At the start of an image after the first whose view is on the canvas (not of an
            // image's end, whose text has "...").
            if (!stop_saved && text.startsWith("Processing image ") &&
                !text.startsWith("Processing image 1 of") && !text.contains("...") &&
                !quorvel::ui::QuorvelAppTestApi(*app).processing_view_pending()) {
                stop_saved = true;
                ok = save_rendering(root, output / "e2e-7-stop.png") && ok;
                QTest::mouseClick(find<QPushButton>(root, "stop_button"), Qt::LeftButton);
            }
        });
    ok = convert_and_answer(root, *app, output / "e2e-8-stopped.png") && ok;
    if (!stop_saved) {
        std::fprintf(stderr, "e2e: the batch to stop was not seen\n");
        ok = false;
    }
    std::printf("status: %s\n", app->status_var().get().toUtf8().constData());
    root.close();
    return ok ? 0 : 1;
}
