/*
 * A worker thread fills made_ with views for the current turn and the images shortly after it, as
 * chosen by next_job(). start(), set_turn() and stop() change the shared state under mutex_, and
 * start() and set_turn() then wake the worker to choose again. After each view run() checks batch
 * and turn before storing it, and tell_made() calls on_made on the UI thread, from where view()
 * can fetch a copy.
 */
#include "ui/preview/processing_views.h"

#include <exception>
#include <utility>

namespace quorvel::ui {

ProcessingViews::ProcessingViews(Make make, QObject* parent)
    : QObject(parent), make_(std::move(make)), thread_([this] { run(); }) {}

ProcessingViews::~ProcessingViews() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ProcessingViews::start(std::vector<std::filesystem::path> images) {
    {
        const std::lock_guard lock(mutex_);
        // A view under way still carries the old number, so run() discards it when it is done.
        ++batch_;
        made_.clear();
        lag_ = 0;
        total_ = images.size();
        // The first image's turn comes at once; its view is begun before the worker says so.
        turn_ = images.empty() ? 0 : 1;
        turn_path_ = images.empty() ? std::filesystem::path() : images.front();
        images_ = std::move(images);
    }
    wake_.notify_one();
}

void ProcessingViews::set_turn(std::size_t index, std::size_t total,
                               const std::filesystem::path& path) {
    {
        const std::lock_guard lock(mutex_);
        turn_ = index;
        total_ = total;
        turn_path_ = path;
        // Erases the views below index and keeps the one at index, which may have been made ahead.
        made_.erase(made_.begin(), made_.lower_bound(index));
    }
    wake_.notify_one();
}

void ProcessingViews::stop() {
    const std::lock_guard lock(mutex_);
    ++batch_;
    to_tell_.clear();
    images_.clear();
    made_.clear();
    turn_ = 0;
    lag_ = 0;
}

std::optional<PreviewLoader::Outcome> ProcessingViews::view(std::size_t index) const {
    const std::lock_guard lock(mutex_);
    const auto found = made_.find(index);
    if (found == made_.end()) {
        return std::nullopt;
    }
    return found->second;
}

bool ProcessingViews::is_working() const {
    const std::lock_guard lock(mutex_);
    return under_way_.has_value();
}

void ProcessingViews::tell_made() {
    std::vector<std::size_t> made;
    {
        const std::lock_guard lock(mutex_);
        made.swap(to_tell_);
    }
    // The lock is released by now, because on_made may call view(), which locks the same mutex.
    for (const std::size_t index : made) {
        if (on_made) {
            on_made(index);
        }
    }
}

std::optional<std::filesystem::path> ProcessingViews::path_of(std::size_t index) const {
    if (index == turn_) {
        return turn_path_;
    }
    // The list is used only when its length matches the total given by set_turn(); otherwise its
    // positions could belong to other images.
    if (images_.size() == total_ && index >= 1 && index <= images_.size()) {
        return images_[index - 1];
    }
    return std::nullopt;
}

std::optional<ProcessingViews::Job> ProcessingViews::next_job() {
    if (turn_ == 0) {
        return std::nullopt;
    }
    // When the turns moved on while the last view was made, one for the image whose turn it
    // is now would come too late as well.
    const std::size_t first = lag_ > 0 && path_of(turn_ + lag_) ? turn_ + lag_ : turn_;
    // With turn_ 5, lag_ 2 and total_ 20, first is 7 and images 7 to 10 are considered.
    for (std::size_t index = first; index <= total_ && index <= first + AHEAD; ++index) {
        if (made_.count(index) != 0) {
            continue;
        }
        const std::optional<std::filesystem::path> path = path_of(index);
        // No path here means that the list does not match total_, which holds for the later
        // indexes too.
        if (!path) {
            return std::nullopt;
        }
        return Job{index, total_, *path, turn_, batch_};
    }
    return std::nullopt;
}

void ProcessingViews::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        std::optional<Job> job;
        // The test also fills job, under the lock, so the job fits the state that woke the thread.
        wake_.wait(lock, [&] { return stopping_ || (job = next_job()).has_value(); });
        if (stopping_) {
            return;
        }
        under_way_ = job->index;
        lock.unlock();

        PreviewLoader::Outcome outcome;
        try {
            outcome = make_(job->path, job->index, job->total, source_);
        } catch (const std::exception& error) {
            outcome = {QImage(), QString::fromUtf8(error.what())};
        } catch (...) {
            outcome = {QImage(), QStringLiteral("The image could not be read.")};
        }

        lock.lock();
        under_way_.reset();
        if (job->batch != batch_) {
            continue;
        }
        // Worked out even for a view that is then dropped: begun at turn 5 and done at turn 8, it
        // gives 3, so the next search starts at 11.
        lag_ = turn_ > job->turn_at_start ? turn_ - job->turn_at_start : 0;
        if (job->index < turn_) {
            continue;
        }
        made_[job->index] = std::move(outcome);
        // A view made ahead is stored without a call; view() finds it once its turn comes.
        if (job->index == turn_) {
            to_tell_.push_back(job->index);
            // By name: what crosses the threads is then only this object's own state, under
            // its lock.
            QMetaObject::invokeMethod(this, "tell_made", Qt::QueuedConnection);
        }
    }
}

}  // namespace quorvel::ui
