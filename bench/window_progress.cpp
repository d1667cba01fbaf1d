// What the window shows while a batch runs: for each image, how long after the window takes in
// its "progress_start" the processing view of that image is on the canvas (or that it never
// is, because the next image came first), how long the event took from the worker to the
// window, and how often the status line, read every 4 ms, shows an estimate of the time left.
//
//   QT_QPA_PLATFORM=offscreen build/bench/window_progress FOLDER [FORMAT] [COPIES]
//
// FOLDER's JPEG, PNG and WebP files make the list, COPIES times each (default 1, as links in
// a scratch folder, so that every entry is a file of its own); FORMAT is JPG (default), PNG or
// WEBP. The window runs with a fresh home folder. The worker's push of an image's
// "progress_start" directly follows the writing of the image before it, so the file's time of
// change stands in for the time of the push.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include "engine/image.h"
#include "settings/catalogue.h"
#include "ui/system/seams.h"
#include "ui/text/text_var.h"
#include "ui/window/quorvel_app.h"

#include "answering_seams.h"

namespace {

namespace fs = std::filesystem;

using quorvel::bench::AnsweringSeams;

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

double changed_ms(const fs::path& file) {
    const auto time = fs::last_write_time(file);
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration<double, std::milli>(system.time_since_epoch()).count();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(share * values.size()))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s FOLDER [JPG|PNG|WEBP] [COPIES]\n", argv[0]);
        return 2;
    }
    const std::string format = argc > 2 ? argv[2] : "JPG";
    const int copies = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    quorvel::engine::initialise_engine(argv[0]);
    int toolkit_argc = 1;
    QApplication application(toolkit_argc, argv);

    std::vector<fs::path> originals;
    for (const fs::directory_entry& entry : fs::directory_iterator(argv[1])) {
        if (entry.is_regular_file() && quorvel::settings::is_supported_extension(entry.path())) {
            originals.push_back(entry.path());
        }
    }
    std::sort(originals.begin(), originals.end());
    const fs::path list_folder = fs::path(home.path().toStdString()) / "list";
    fs::create_directories(list_folder);
    auto seams = std::make_shared<AnsweringSeams>();
    for (int copy = 0; copy < copies; ++copy) {
        for (const fs::path& original : originals) {
            const fs::path link =
                list_folder / (std::to_string(copy) + "_" + original.filename().string());
            fs::create_symlink(fs::absolute(original), link);
            seams->files.append(QString::fromStdString(link.string()));
        }
    }
    if (seams->files.size() < 2) {
        std::fprintf(stderr, "need two pictures or more\n");
        return 2;
    }

    QWidget root;
    quorvel::ui::QuorvelApp window(&root, {quorvel::base::current_os(), seams});
    root.show();
    window.select_images();
    window.output_format_var().set(QString::fromStdString(format));
    const fs::path output = fs::path(home.path().toStdString()) / "out";
    window.output_folder_var().set(QString::fromStdString(output.string()));

    // Per image: when the window took in its start, and when its view was on the canvas.
    const std::regex start_text("^Processing image ([0-9]+) of ([0-9]+):.*");
    std::map<int, double> started;
    std::map<int, double> drawn;
    int current = 0;
    qint64 shown_key = window.preview_photo().cacheKey();
    int reads = 0;
    int reads_with_estimate = 0;
    QObject::connect(&window.status_var(), &quorvel::ui::TextVar::changed, [&](const QString& t) {
        std::smatch match;
        const std::string text = t.toStdString();
        if (!std::regex_match(text, match, start_text)) {
            return;
        }
        current = std::stoi(match[1]);
        started[current] = now_ms();
        // The view drawn in the same poll, just before the status line.
        const qint64 key = window.preview_photo().cacheKey();
        if (key != shown_key && !window.preview_photo().isNull()) {
            drawn[current] = started[current];
            shown_key = key;
        }
    });
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 key = window.preview_photo().cacheKey();
        if (current > 0 && key != shown_key && !window.preview_photo().isNull()) {
            shown_key = key;
            if (drawn.count(current) == 0) {
                drawn[current] = now_ms();
            }
        }
    });
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        ++reads;
        reads_with_estimate += window.status_var().get().contains("Estimated time left") ? 1 : 0;
    });

    const double batch_start = now_ms();
    watch.start(1);
    reader.start(4);
    window.convert_images();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (!window.is_converting()) {
            loop.quit();
        }
    });
    check.start(5);
    loop.exec();
    watch.stop();
    reader.stop();
    const double batch_ms = now_ms() - batch_start;

    const int total = seams->files.size();
    std::vector<double> delays;
    for (const auto& [index, at] : drawn) {
        delays.push_back(at - started[index]);
    }
    // The time from the file written before an image's start to the window taking it in.
    std::vector<double> pushes;
    std::vector<fs::path> written;
    for (const fs::directory_entry& entry : fs::directory_iterator(output)) {
        if (entry.path().filename().string().find("_prepared") != std::string::npos) {
            written.push_back(entry.path());
        }
    }
    std::map<int, fs::path> by_index;
    for (const fs::path& file : written) {
        // "{copy}_{name}_prepared.ext": the list order is the order of the inputs.
        const QString input_stem = QString::fromStdString(file.stem().string()).chopped(9);
        for (int i = 0; i < total; ++i) {
            if (QFileInfo(seams->files[i]).completeBaseName() == input_stem) {
                by_index[i + 1] = file;
            }
        }
    }
    for (const auto& [index, at] : started) {
        if (index > 1 && by_index.count(index - 1) != 0) {
            pushes.push_back(at - changed_ms(by_index[index - 1]));
        }
    }
    std::printf("%d images to %s in %.2f s\n", total, format.c_str(), batch_ms / 1000);
    std::printf(
        "  processing view drawn for %zu of %d images; after its start: median %.1f ms, 90th "
        "percentile %.1f ms, longest %.1f ms; drawn in the same poll: %td\n",
        drawn.size(), total, median(delays), percentile(delays, 0.9),
        delays.empty() ? 0.0 : *std::max_element(delays.begin(), delays.end()),
        std::count(delays.begin(), delays.end(), 0.0));
    std::printf(
        "  start taken in after the previous image's file: median %.1f ms, longest %.1f ms\n",
        median(pushes), pushes.empty() ? 0.0 : *std::max_element(pushes.begin(), pushes.end()));
    std::printf("  status line read %d times, with an estimate %d times (%.0f%%)\n", reads,
                reads_with_estimate, reads == 0 ? 0.0 : 100.0 * reads_with_estimate / reads);
    return 0;
}
