// The marketplace goals on the shared corpus's product-like photos, in the real window: the
// preview of a photo framed for "Amazon Main Image", the completion box of a batch with
// "Marketplace Square on White" and its listing checks, and a sheet of what each of the three
// goals made of each photo. Run through tools/framing_screenshots.sh, which provides the X
// display and a fresh home folder.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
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

// The corpus's photos of a product on a plain or transparent background, and one scene.
const char* const PHOTOS[] = {
    "webp/image-webp/gallery2_3_webp_a.webp",        // dice, on transparency
    "webp/image-webp/gallery2_1_webp_a.webp",        // a rose, on transparency
    "webp/image-webp/gallery2_2_webp_a.webp",        // a penguin, on transparency
    "jpeg/fuzzdb/POC_phpinfo-metadata.jpg",          // a cow, on white
    "png/pillow/itxt_chunks.png",                    // shapes on white, 2400 x 2000
    "orientation/image-png_F-exif-chunk-early.png",  // a drawing on white
    "jpeg/exif-samples/35-empty.jpg",                // a car in a car park: no plain background
};

const char* const GOALS[] = {"Amazon Main Image", "Marketplace Square on White",
                             "Walmart Main Image"};

void pick_goal(QWidget& root, const char* goal) {
    auto* box = find<QComboBox>(root, "preset_box");
    box->setCurrentIndex(box->findText(QString::fromUtf8(goal)));
    Q_EMIT box->activated(box->currentIndex());
    settle(200);
}

void wait_for_preview(quorvel::ui::QuorvelApp& app) {
    quorvel::ui::QuorvelAppTestApi steps(app);
    QElapsedTimer waited;
    waited.start();
    while ((!steps.preview_loader().is_idle() || !steps.result_predictor().is_idle()) &&
           waited.elapsed() < 30000) {
        settle(50);
    }
    settle(400);
}

// A sheet of the outputs: a row per goal, a column per photo, each square on a grey mat so
// that its white shows.
bool save_results_sheet(const fs::path& folders, const std::vector<std::string>& stems,
                        const fs::path& file) {
    QWidget sheet;
    sheet.setStyleSheet(QStringLiteral("background: #d0d4d8; font-size: 12px;"));
    auto* grid = new QGridLayout(&sheet);
    grid->setSpacing(10);
    int row = 0;
    for (const char* goal : GOALS) {
        auto* name = new QLabel(QString::fromUtf8(goal));
        name->setWordWrap(true);
        name->setFixedWidth(110);
        grid->addWidget(name, row, 0);
        int column = 1;
        for (const std::string& stem : stems) {
            const fs::path output = folders / goal / (stem + "_prepared.jpg");
            auto* picture = new QLabel;
            picture->setPixmap(
                QPixmap(QString::fromStdString(output.string()))
                    .scaled(150, 150, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            grid->addWidget(picture, row, column++);
        }
        ++row;
    }
    sheet.show();
    settle(600);
    return save_rendering(sheet, file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    const fs::path output = argv[2];
    fs::create_directories(output);
    quorvel::engine::initialise_engine(argv[0]);
    int toolkit_argc = 1;
    QApplication application(toolkit_argc, argv);

    auto seams = std::make_shared<quorvel::tools::PickingSeams>();
    std::vector<std::string> stems;
    for (const char* name : PHOTOS) {
        const fs::path photo = corpus / name;
        if (!fs::is_regular_file(photo)) {
            std::fprintf(stderr, "framing screenshots: missing photo %s\n",
                         quorvel::base::path_to_utf8(photo).c_str());
            return 1;
        }
        seams->files.append(QString::fromStdString(photo.string()));
        stems.push_back(photo.stem().string());
    }

    QWidget root;
    auto app = std::make_unique<quorvel::ui::QuorvelApp>(
        &root, quorvel::ui::AppOptions{quorvel::base::current_os(), seams});
    root.show();
    settle(800);
    QTest::mouseClick(find<QPushButton>(root, "select_button"), Qt::LeftButton);
    settle(300);
    bool ok = true;

    // The shapes on white, framed for Amazon.
    pick_goal(root, "Amazon Main Image");
    auto* list = find<QListWidget>(root, "file_listbox");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(4)).center());
    wait_for_preview(*app);
    ok = save_screen(root, output / "framing-1-amazon-preview.png") && ok;

    // Each goal into a folder of its own; the completion box of the square on white.
    const fs::path folders = fs::path(std::getenv("HOME")) / "Marketplace";
    for (const char* goal : GOALS) {
        pick_goal(root, goal);
        app->output_folder_var().set(QString::fromStdString((folders / goal).string()));
        const bool shown = std::string(goal) == "Marketplace Square on White";
        ok = convert_and_answer(
                 root, *app,
                 shown ? output / "framing-2-square-on-white-completed.png" : fs::path()) &&
             ok;
    }
    ok = save_results_sheet(folders, stems, output / "framing-3-results.png") && ok;
    root.close();
    return ok ? 0 : 1;
}
