// How long the window's event loop stalls: a timer that asks to tick every 4 ms records the
// gaps between its ticks while the user clicks through a list of large pictures and while a
// batch converts them. A frame at 60 Hz lasts 16.7 ms.
//
//   QT_QPA_PLATFORM=offscreen build/bench/window_stall FOLDER [CLICK_INTERVAL_MS]
//   QT_QPA_PLATFORM=offscreen build/bench/window_stall --idle SECONDS
//
// FOLDER's JPEG, PNG and WebP files make the list, in name order. The window runs with a
// fresh home folder, so its settings and outputs go there and are removed afterwards.
// --idle measures a window with an empty list for that long: run beside a quorvel-batch of
// the same pictures, it shows what the machine's load alone costs the event loop.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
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

// Nanoseconds this thread has run and has waited for a processor, from the kernel's
// scheduler statistics (Linux); zero elsewhere.
struct ThreadTimes {
    double running_ms = 0;
    double waiting_ms = 0;
};

ThreadTimes thread_times() {
    ThreadTimes times;
#if defined(__linux__)
    if (std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r")) {
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        if (std::fscanf(file, "%llu %llu", &running, &waiting) == 2) {
            times = {static_cast<double>(running) / 1e6, static_cast<double>(waiting) / 1e6};
        }
        std::fclose(file);
    }
#endif
    return times;
}

// The gaps between the ticks of a 4 ms timer on the UI thread; for the longest, what the
// status line said when it began and how much of it the thread ran, waited for a processor
// (the machine's load) or slept (blocked in the system).
class StallMeter {
  public:
    explicit StallMeter(quorvel::ui::TextVar& status) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(4);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const ThreadTimes times = thread_times();
            gaps_.push_back({static_cast<double>(now - last_) / 1e6,
                             static_cast<double>(last_) / 1e9, status_at_last_tick_,
                             times.running_ms - times_.running_ms,
                             times.waiting_ms - times_.waiting_ms});
            last_ = now;
            times_ = times;
            status_at_last_tick_ = status_;
        });
        QObject::connect(&status, &quorvel::ui::TextVar::changed,
                         [this](const QString& text) { status_ = text; });
        status_ = status.get();
    }

    void start() {
        gaps_.clear();
        clock_.start();
        last_ = 0;
        times_ = thread_times();
        status_at_last_tick_ = status_;
        timer_.start();
    }

    void report(const char* what) {
        timer_.stop();
        const double seconds = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
        std::vector<Gap> sorted = gaps_;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Gap& a, const Gap& b) { return a.ms > b.ms; });
        const auto over = [&](double ms) {
            return std::count_if(sorted.begin(), sorted.end(),
                                 [ms](const Gap& gap) { return gap.ms > ms; });
        };
        const double longest = sorted.empty() ? 0.0 : sorted.front().ms;
        const double p99 = sorted.empty() ? 0.0 : sorted[sorted.size() / 100].ms;
        std::printf(
            "%s: %.1f s, %zu ticks, longest gap %.1f ms, 99th percentile %.1f ms, "
            "gaps over 16.7 ms: %td, over 100 ms: %td\n",
            what, seconds, sorted.size(), longest, p99, over(16.7), over(100.0));
        for (std::size_t i = 0; i < sorted.size() && i < 5 && sorted[i].ms > 16.7; ++i) {
            std::printf(
                "  %.1f ms from %.2f s (ran %.1f, waited for a processor %.1f), "
                "status: %s\n",
                sorted[i].ms, sorted[i].at, sorted[i].running_ms, sorted[i].waiting_ms,
                sorted[i].status.toUtf8().constData());
        }
    }

  private:
    struct Gap {
        double ms;
        double at;  // seconds since start
        QString status;
        double running_ms;
        double waiting_ms;
    };

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    ThreadTimes times_;
    QString status_;
    QString status_at_last_tick_;
    std::vector<Gap> gaps_;
};

// Runs the event loop until `done` holds; false when `limit` passed first.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer check;
    bool met = done();
    QObject::connect(&check, &QTimer::timeout, [&] {
        met = done();
        if (met || clock.elapsed() > limit.count()) {
            loop.quit();
        }
    });
    if (!met) {
        check.start(2);
        loop.exec();
    }
    return met;
}

std::vector<fs::path> pictures_in(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && quorvel::settings::is_supported_extension(entry.path())) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    const bool idle = argc == 3 && std::string(argv[1]) == "--idle";
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FOLDER [CLICK_INTERVAL_MS] | --idle SECONDS\n", argv[0]);
        return 2;
    }
    const std::vector<fs::path> files = idle ? std::vector<fs::path>() : pictures_in(argv[1]);
    const int interval = argc == 3 ? std::atoi(argv[2]) : 300;
    if ((!idle && files.size() < 2) || interval <= 0) {
        std::fprintf(stderr, "need two pictures or more and a positive number\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    quorvel::engine::initialise_engine(argv[0]);
    int toolkit_argc = 1;
    QApplication application(toolkit_argc, argv);

    auto seams = std::make_shared<AnsweringSeams>();
    for (const fs::path& file : files) {
        seams->files.append(QString::fromStdString(file.string()));
    }
    QWidget root;
    quorvel::ui::QuorvelApp window(&root, {quorvel::base::current_os(), seams});
    root.show();
    auto* list = root.findChild<QListWidget*>(QStringLiteral("file_listbox"));
    StallMeter meter(window.status_var());
    if (idle) {
        meter.start();
        run_until([] { return false; }, std::chrono::seconds(interval));
        meter.report("idle window");
        return 0;
    }
    window.select_images();
    if (!run_until([&] { return !window.preview_photo().isNull(); }, std::chrono::minutes(2))) {
        std::fprintf(stderr, "the first preview did not arrive\n");
        return 1;
    }
    std::printf("%zu pictures, one click every %d ms\n", files.size(), interval);

    meter.start();
    // Each click selects the next row, as the user does with the mouse or the down key.
    qint64 last_picture = window.preview_photo().cacheKey();
    QElapsedTimer since_last_click;
    const int clicks = static_cast<int>(files.size()) - 1;
    for (int row = 1; row <= clicks; ++row) {
        QTimer::singleShot(row * interval, &root, [&, row] {
            last_picture = window.preview_photo().cacheKey();
            since_last_click.start();
            list->setCurrentRow(row);
        });
    }
    run_until([&] { return since_last_click.isValid() && list->currentRow() == clicks; },
              std::chrono::minutes(10));
    run_until([&] { return window.preview_photo().cacheKey() != last_picture; },
              std::chrono::minutes(10));
    const qint64 last_shown = since_last_click.elapsed();
    meter.report("clicking through the list");
    std::printf("  the last picture was shown %lld ms after the last click\n",
                static_cast<long long>(last_shown));

    meter.start();
    window.convert_images();
    run_until([&] { return !window.is_converting(); }, std::chrono::minutes(60));
    meter.report("converting the list");
    return 0;
}
