// One batch for several marketplaces in the real window, on the shared corpus's product-like
// photos in two product folders: the menu beside the goal drop-down with two further goals
// ticked, the name pattern's dialog refusing a space as it is typed, and the completion box
// of the batch with a line for each goal.
// Run through tools/goals_screenshots.sh, which provides the X display and the home folder.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "base/text.h"
#include "engine/image.h"
#include "ui/window/name_pattern_dialog.h"
#include "ui/window/quorvel_app.h"
#include "window_script.h"

namespace {

namespace fs = std::filesystem;
using quorvel::tools::find;
using quorvel::tools::save_screen;
using quorvel::tools::settle;

// Product photos on a plain or transparent background, each in its product's folder.
const struct {
    const char* folder;
    const char* photo;
} PHOTOS[] = {
    {"B00DICE001", "webp/image-webp/gallery2_3_webp_a.webp"},
    {"B00DICE001", "png/pillow/itxt_chunks.png"},
    {"B00ROSE002", "webp/image-webp/gallery2_1_webp_a.webp"},
    {"B00ROSE002", "orientation/image-png_F-exif-chunk-early.png"},
};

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

    const fs::path home = std::getenv("HOME");
    auto seams = std::make_shared<quorvel::tools::PickingSeams>();
    for (const auto& [folder, name] : PHOTOS) {
        const fs::path photo = corpus / name;
        if (!fs::is_regular_file(photo)) {
            std::fprintf(stderr, "goals screenshots: missing photo %s\n",
                         quorvel::base::path_to_utf8(photo).c_str());
            return 1;
        }
        fs::create_directories(home / folder);
        fs::copy_file(photo, home / folder / photo.filename());
        seams->files.append(QString::fromStdString((home / folder / photo.filename()).string()));
    }

    QWidget root;
    auto app = std::make_unique<quorvel::ui::QuorvelApp>(
        &root, quorvel::ui::AppOptions{quorvel::base::current_os(), seams});
    root.show();
    settle(800);
    QTest::mouseClick(find<QPushButton>(root, "select_button"), Qt::LeftButton);
    settle(300);
    auto* goal = find<QComboBox>(root, "preset_box");
    goal->setCurrentIndex(goal->findText(QStringLiteral("Amazon Main Image")));
    Q_EMIT goal->activated(goal->currentIndex());
    app->tick_further_goal(QStringLiteral("Marketplace Standard"), true);
    app->tick_further_goal(QStringLiteral("WebP Optimized"), true);
    app->set_name_pattern(QStringLiteral("{folder}.{variant}"));
    app->output_folder_var().set(QString::fromStdString((home / "Marketplaces").string()));
    settle(1500);
    bool ok = true;

    // The menu, opened from the keyboard, runs its own loop: it is photographed from within.
    auto* button = find<QPushButton>(root, "further_goals_button");
    QTimer::singleShot(800, [&] {
        QMenu* menu = button->menu();
        for (QAction* action : menu->actions()) {
            if (action->objectName() == QLatin1String("WebP Optimized")) {
                menu->setActiveAction(action);
            }
        }
        settle(400);
        ok = save_screen(root, output / "goals-1-further-goals-menu.png", menu) && ok;
        QTest::keyClick(menu, Qt::Key_Escape);
    });
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    settle(300);

    // The dialog refuses a space as it is typed.
    app->choose_name_pattern();
    settle(500);
    auto* dialog = root.findChild<quorvel::ui::NamePatternDialog*>("name_pattern_dialog");
    if (!dialog) {
        std::fprintf(stderr, "goals screenshots: no name pattern dialog\n");
        return 1;
    }
    dialog->entry()->setFocus();
    dialog->entry()->end(false);
    QTest::keyClicks(dialog->entry(), QStringLiteral(" main"));
    settle(500);
    ok = save_screen(root, output / "goals-2-name-pattern-refused.png", dialog) && ok;
    dialog->reject();
    settle(300);

    ok = quorvel::tools::convert_and_answer(root, *app, output / "goals-3-completed.png") && ok;
    root.close();
    return ok ? 0 : 1;
}
