/*
 * Runs preview work on one background thread and delivers the outcome on the thread this object
 * lives in. The single pending slot holds the newest request, so a burst of requests skips those
 * not yet started. Each request gets a higher id, and finish() drops an outcome whose id is no
 * longer the latest.
 */
#include "ui/preview_loader.h"

#include <exception>
#include <utility>

namespace quorvel::ui {

PreviewLoader::PreviewLoader(QObject* parent) : QObject(parent), thread_([this] { run(); }) {}

PreviewLoader::~PreviewLoader() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.reset();
    }
    wake_.notify_one();
    // Waits for work already running, as a started job is not interrupted.
    thread_.join();
}

void PreviewLoader::request(Work work, Deliver deliver) {
    const std::uint64_t id = ++latest_;
    {
        const std::lock_guard lock(mutex_);
        pending_ = Job{id, std::move(work), std::move(deliver)};
    }
    wake_.notify_one();
}

void PreviewLoader::cancel() {
    // Raising the id also discards the outcome of a job that is already running.
    settled_ = ++latest_;
    const std::lock_guard lock(mutex_);
    pending_.reset();
}

void PreviewLoader::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || pending_.has_value(); });
        if (stopping_) {
            return;
        }
        Job job = std::move(*pending_);
        pending_.reset();
        working_ = true;
        // The lock is released during the work so that request() and cancel() do not wait for a
        // slow image.
        lock.unlock();

        Outcome outcome;
        try {
            outcome = job.work(source_);
        } catch (const std::exception& error) {
            outcome = Outcome{QImage(), QString::fromUtf8(error.what())};
        } catch (...) {
            outcome = Outcome{QImage(), QStringLiteral("The image could not be read.")};
        }
        // Queued to the UI thread; dropped with this object if it goes first.
        QMetaObject::invokeMethod(
            this,
            [this, id = job.id, deliver = std::move(job.deliver), outcome = std::move(outcome)] {
                finish(id, deliver, outcome);
            },
            Qt::QueuedConnection);

        lock.lock();
        working_ = false;
    }
}

void PreviewLoader::finish(std::uint64_t id, const Deliver& deliver, const Outcome& outcome) {
    if (id != latest_) {
        return;
    }
    settled_ = id;
    deliver(outcome);
}

}  // namespace quorvel::ui
