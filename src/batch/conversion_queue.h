#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "batch/job.h"

namespace quorvel::batch {

// The one object that the worker and the window share: an unbounded first-in-first-out queue
// of events. Posting never waits for the reader.
class ConversionQueue {
  public:
    void push(ConversionEvent event);

    // The oldest event, or none at once when the queue is empty.
    std::optional<ConversionEvent> try_pop();

    // The oldest event, waiting for one if need be. For readers that have nothing else to do,
    // like the terminal program; the window uses try_pop.
    ConversionEvent wait_pop();

    // Called on the posting thread after each push, outside the queue's lock, so that a reader
    // that waits in an event loop can be woken. Set it before any thread posts. Whatever it
    // throws is swallowed: the reader still finds the event when it next looks.
    void set_listener(std::function<void()> listener);

  private:
    std::function<void()> listener_;
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<ConversionEvent> events_;
};

}  // namespace quorvel::batch
