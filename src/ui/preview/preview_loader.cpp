/*
 * One worker thread runs the newest request and hands its outcome to the UI thread. request()
 * keeps the callback on the UI side and puts the work in a one-place slot under the mutex; run()
 * empties the slot, and collect() delivers an outcome only if its number still equals latest_.
 * Work already started is not interrupted, only outnumbered.
 */
#include "ui/preview/preview_loader.h"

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
    thread_.join();
}

void PreviewLoader::request(Work work, Deliver deliver) {
    const std::uint64_t id = ++latest_;
    deliver_ = std::move(deliver);
    {
        const std::lock_guard lock(mutex_);
        pending_ = Job{id, std::move(work)};
    }
    wake_.notify_one();
}

void PreviewLoader::cancel() {
    // Moving both counters makes is_idle() true at once, while an outcome under way keeps its
    // older number and fails the test in collect().
    settled_ = ++latest_;
    deliver_ = nullptr;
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
        lock.unlock();

        Outcome outcome;
        try {
            outcome = job.work(source_);
        } catch (const std::exception& error) {
            outcome = Outcome{QImage(), QString::fromUtf8(error.what())};
        } catch (...) {
            outcome = Outcome{QImage(), QStringLiteral("The image could not be read.")};
        }
        job.work = nullptr;

        lock.lock();
        finished_ = Finished{job.id, std::move(outcome)};
        working_ = false;
        // The loader outlives this thread, which it joins before it is gone; a call still
        // queued then is dropped with it.
        QMetaObject::invokeMethod(this, "collect", Qt::QueuedConnection);
    }
}

void PreviewLoader::collect() {
    std::optional<Finished> finished;
    {
        const std::lock_guard lock(mutex_);
        finished.swap(finished_);
    }
    if (finished && finished->id == latest_) {
        settled_ = latest_;
        // Moved out and cleared before the call, so that a callback which makes a new request does
        // not have its new deliver_ wiped.
        const Deliver deliver = std::move(deliver_);
        deliver_ = nullptr;
        deliver(finished->outcome);
    }
}

}  // namespace quorvel::ui
