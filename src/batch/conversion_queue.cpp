/*
 * Passes events between threads through a deque guarded by one mutex. push appends, then signals
 * the condition variable for wait_pop and calls the listener for a reader in an event loop; both
 * pops take from the front.
 */
#include "batch/conversion_queue.h"

#include <utility>

namespace quorvel::batch {

void ConversionQueue::push(ConversionEvent event) {
    {
        const std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    posted_.notify_one();
    if (listener_) {
        try {
            listener_();
        } catch (...) {
            // The worker's last event must stay its only one; a missed wake costs a poll.
        }
    }
}

void ConversionQueue::set_listener(std::function<void()> listener) {
    listener_ = std::move(listener);
}

std::optional<ConversionEvent> ConversionQueue::try_pop() {
    const std::lock_guard lock(mutex_);
    if (events_.empty()) {
        return std::nullopt;
    }
    ConversionEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

ConversionEvent ConversionQueue::wait_pop() {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping and after each wake, so an event posted earlier is
    // not missed and a spurious wake never reaches front() on an empty deque.
    posted_.wait(lock, [this] { return !events_.empty(); });
    ConversionEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

}  // namespace quorvel::batch
