// Starts the real window with a fresh home folder and saves screenshots of it: the first
// start (the focus on Add Images), three images listed with the predicted result of the first,
// the keyboard focus in the image list, the goal "Square Listing" (plus the processing view),
// and the smallest window, also with long texts.
// Run through tools/screenshot.sh, which provides the X display and the home folder.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include <vips/vips8>

#include "base/text.h"
#include "engine/image.h"
#include "ui/window/quorvel_app.h"
#include "ui/window/quorvel_app_test_api.h"

namespace {

class ScriptedSeams : public quorvel::ui::Seams {
  public:
    QStringList files;
    QStringList open_file_names(QWidget*, const QString&, const QStringList&,
                                const QString&) override {
        return files;
    }
    QString choose_folder(QWidget*, const QString&, const QString&) override { return {}; }
    void show_message(QWidget*, quorvel::ui::MessageKind, const QString&, const QString&) override {
    }
    bool ask(QWidget*, const QString&, const QString&, const QString&, const QString&) override {
        return false;
    }
    void start_detached(const QString&, const QStringList&) override {}
    void shell_open(const QString&) override {}
};

// A colourful test photo: a diagonal gradient with a darker disc, so shape and placement show.
void write_photo(const std::filesystem::path& path, int width, int height) {
    const vips::VImage xy = vips::VImage::xyz(width, height);
    const vips::VImage x = xy[0] * (255.0 / width);
    const vips::VImage y = xy[1] * (255.0 / height);
    const double cx = width / 2.0;
    const double cy = height / 2.0;
    const double r = std::min(width, height) / 3.0;
    const vips::VImage dx = xy[0] - cx;
    const vips::VImage dy = xy[1] - cy;
    const vips::VImage disc = (dx * dx + dy * dy) < r * r;
    vips::VImage rgb = x.bandjoin(y).bandjoin(x * 0 + 170);
    rgb = disc.ifthenelse(rgb * 0.45, rgb).cast(VIPS_FORMAT_UCHAR);
    rgb = rgb.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    rgb.jpegsave(quorvel::base::path_to_utf8(path).c_str(), vips::VImage::option()->set("Q", 88));
}

void settle(int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

bool save_window(QWidget& window, const std::filesystem::path& file) {
    settle(600);
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    const bool saved = shot.save(QString::fromStdString(file.string()));
    std::printf("%s %s (%dx%d)\n", saved ? "saved" : "FAILED",
                quorvel::base::path_to_utf8(file).c_str(), shot.width(), shot.height());
    return saved;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path output = argv[1];
    std::filesystem::create_directories(output);
    quorvel::engine::initialise_engine(argv[0]);
    int toolkit_argc = 1;
    QApplication application(toolkit_argc, argv);

    const char* home = std::getenv("HOME");
    const std::filesystem::path pictures = std::filesystem::path(home) / "Pictures";
    std::filesystem::create_directories(pictures);
    auto seams = std::make_shared<ScriptedSeams>();
    const std::vector<std::pair<std::string, std::pair<int, int>>> photos = {
        {"shop-shelf.jpg", {4000, 3000}},
        {"tall-vase.jpg", {3000, 4000}},
        {"harbour-panorama.jpg", {6000, 1000}}};
    for (const auto& [name, size] : photos) {
        write_photo(pictures / name, size.first, size.second);
        seams->files.append(QString::fromStdString((pictures / name).string()));
    }

    QWidget root;
    auto app = std::make_unique<quorvel::ui::QuorvelApp>(
        &root, quorvel::ui::AppOptions{quorvel::base::current_os(), seams});
    root.show();
    // A window manager would make it the active window, which shows where the focus is.
    root.activateWindow();
    QElapsedTimer activating;
    activating.start();
    while (!root.isActiveWindow() && activating.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    quorvel::ui::QuorvelAppTestApi steps(*app);
    bool ok = save_window(root, output / "first-start.png");

    app->select_images();
    // The preview and the predicted result are made in the background.
    QElapsedTimer waited;
    waited.start();
    while ((!steps.preview_loader().is_idle() || !steps.result_predictor().is_idle()) &&
           waited.elapsed() < 30000) {
        settle(50);
    }
    ok = save_window(root, output / "predicted-size.png") && ok;

    // The focus mark of the list, as Tab shows it.
    root.findChild<QWidget*>(QStringLiteral("file_listbox"))->setFocus(Qt::TabFocusReason);
    ok = save_window(root, output / "focus-mark.png") && ok;
    root.findChild<QWidget*>(QStringLiteral("select_button"))->setFocus(Qt::TabFocusReason);

    auto* goal = root.findChild<QComboBox*>(QStringLiteral("preset_box"));
    goal->setCurrentIndex(goal->findText(QStringLiteral("Square Listing")));
    Q_EMIT goal->activated(goal->currentIndex());
    steps.refresh_preview();
    waited.restart();
    while ((!steps.preview_loader().is_idle() || !steps.result_predictor().is_idle()) &&
           waited.elapsed() < 30000) {
        settle(50);
    }
    ok = save_window(root, output / "three-images-square-listing.png") && ok;

    steps.show_processing_preview(pictures / "tall-vase.jpg", 2, 3);
    ok = save_window(root, output / "processing-view.png") && ok;

    root.resize(quorvel::ui::QuorvelApp::MINIMUM_WIDTH, quorvel::ui::QuorvelApp::MINIMUM_HEIGHT);
    ok = save_window(root, output / "smallest-window.png") && ok;

    // Long texts where they change while the user works: a long file name, a long prefix
    // and the status of a finished batch.
    const std::filesystem::path long_name =
        pictures / "IMG_20240517_143022_harbour_at_dawn_edited_for_the_shop_final_v2.jpg";
    write_photo(long_name, 1600, 1200);
    seams->files = {QString::fromStdString(long_name.string())};
    app->select_images();
    auto* list = root.findChild<QListWidget*>(QStringLiteral("file_listbox"));
    list->setCurrentRow(list->count() - 1);
    app->filename_prefix_var().set(
        QStringLiteral("Summer-Collection-Marketplace-Listing-Special-Offers"));
    steps.update_filename_example();
    app->status_var().set(QStringLiteral(
        "Done. 4 images saved successfully. Saved: 6.40 MB (81.2%). Time: 1 min 15 sec. Report "
        "saved. Watermark applied: Bottom right, Normal. 1 image(s) failed."));
    ok = save_window(root, output / "smallest-window-long-texts.png") && ok;
    return ok ? 0 : 1;
}
