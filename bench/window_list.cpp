// How long the window takes to list many photos: added through the dialog, imported as a
// folder, dropped, and restored at start-up. For each, the time until the list holds every
// photo and the longest stretch in which the UI thread did not get back to its event loop (a
// timer that asks to tick every 4 ms measures the gaps), and for the start, the time until
// the window has painted itself.
//
//   QT_QPA_PLATFORM=offscreen build/bench/window_list [COUNT...]      (default: 5000 20000)
//
// The photos are links to one small JPEG in a scratch folder, so that every one is a real,
// readable picture; the window runs with a fresh home folder each time.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>
#include <vips/vips8>

#include "engine/image.h"
#include "ui/system/seams.h"
#include "ui/window/quorvel_app.h"

#include "answering_seams.h"

namespace {

namespace fs = std::filesystem;

using quorvel::bench::AnsweringSeams;

// The longest gap between the ticks of a 4 ms timer while it runs.
class GapMeter {
  public:
    GapMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(4);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        longest_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    double stop() {
        tick();
        timer_.stop();
        return longest_;
    }

  private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, static_cast<double>(now - last_) / 1e6);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    double longest_ = 0;
};

// Runs the event loop until `done` holds; false when a minute passed first.
bool run_until(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Counts the window's paints.
class PaintWatcher : public QObject {
  public:
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

std::vector<fs::path> make_photos(const fs::path& folder, int count) {
    fs::create_directories(folder);
    const fs::path original = folder / "original.jpg";
    vips::VImage::black(64, 48, vips::VImage::option()->set("bands", 3))
        .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .jpegsave(original.c_str());
    std::vector<fs::path> photos;
    photos.reserve(static_cast<std::size_t>(count));
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "photo_%05d.jpg", i);
        photos.push_back(folder / name);
        fs::create_hard_link(original, photos.back());
    }
    fs::remove(original);
    return photos;
}

struct Window {
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<QWidget> root;
    std::unique_ptr<quorvel::ui::QuorvelApp> app;
    QListWidget* list = nullptr;
};

void print(const char* what, std::size_t count, double listed_ms, double gap_ms) {
    std::printf("%-28s %6zu photos: listed after %8.1f ms, longest UI stall %8.1f ms\n", what,
                count, listed_ms, gap_ms);
}

// A shown window with an empty list, in a home folder of its own.
Window open_window(const std::shared_ptr<AnsweringSeams>& seams,
                   const nlohmann::json& settings = nullptr) {
    Window window;
    window.home = std::make_unique<QTemporaryDir>();
    qputenv("HOME", window.home->path().toUtf8());
    if (!settings.is_null()) {
        const fs::path folder = fs::path(window.home->path().toStdString()) / ".quorvel";
        fs::create_directories(folder);
        std::ofstream(folder / "settings.json") << settings.dump();
    }
    window.root = std::make_unique<QWidget>();
    window.app = std::make_unique<quorvel::ui::QuorvelApp>(
        window.root.get(), quorvel::ui::AppOptions{quorvel::base::current_os(), seams});
    window.list = window.root->findChild<QListWidget*>(QStringLiteral("file_listbox"));
    return window;
}

void measure_adding(const char* what, const std::vector<fs::path>& photos,
                    const std::shared_ptr<AnsweringSeams>& seams,
                    const std::function<void(quorvel::ui::QuorvelApp&)>& add) {
    Window window = open_window(seams);
    window.root->show();
    run_until([&] { return window.root->isVisible(); });
    QCoreApplication::processEvents();
    GapMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, window.app.get(), [&] { add(*window.app); });
    const bool listed =
        run_until([&] { return window.list->count() == static_cast<int>(photos.size()); });
    const double listed_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();
    print(what, photos.size(), listed ? listed_ms : -1, meter.stop());
}

void measure_start(const std::vector<fs::path>& photos,
                   const std::shared_ptr<AnsweringSeams>& seams) {
    nlohmann::json stored = {{"selected_files", nlohmann::json::array()}, {"selected_index", 7}};
    for (const fs::path& photo : photos) {
        stored["selected_files"].push_back(photo.string());
    }
    GapMeter meter;
    meter.start();
    QElapsedTimer clock;
    clock.start();
    Window window = open_window(seams, stored);
    PaintWatcher watcher;
    window.root->installEventFilter(&watcher);
    window.root->show();
    run_until([&] { return watcher.paints > 0; });
    const double shown_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const bool listed =
        run_until([&] { return window.list->count() == static_cast<int>(photos.size()); });
    const double listed_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    QCoreApplication::processEvents();
    std::printf("%-28s %6zu photos: painted after %8.1f ms, ", "start with the list restored",
                photos.size(), shown_ms);
    std::printf("listed after %8.1f ms, longest UI stall %8.1f ms\n", listed ? listed_ms : -1,
                meter.stop());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        counts.push_back(std::atoi(argv[i]));
    }
    if (counts.empty()) {
        counts = {5000, 20000};
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    quorvel::engine::initialise_engine(argv[0]);
    int toolkit_argc = 1;
    QApplication application(toolkit_argc, argv);
    QTemporaryDir scratch;

    for (const int count : counts) {
        const fs::path folder =
            fs::path(scratch.path().toStdString()) / ("photos_" + std::to_string(count));
        const std::vector<fs::path> photos = make_photos(folder, count);
        auto seams = std::make_shared<AnsweringSeams>();
        for (const fs::path& photo : photos) {
            seams->files.append(QString::fromStdString(photo.string()));
        }
        seams->folder = QString::fromStdString(folder.string());

        measure_adding("add through the dialog", photos, seams,
                       [](quorvel::ui::QuorvelApp& app) { app.select_images(); });
        measure_adding("import the folder", photos, seams,
                       [](quorvel::ui::QuorvelApp& app) { app.select_folder(); });
        measure_adding("drop the files", photos, seams,
                       [&](quorvel::ui::QuorvelApp& app) { app.add_dropped_paths(photos); });
        measure_start(photos, seams);
    }
    return 0;
}
