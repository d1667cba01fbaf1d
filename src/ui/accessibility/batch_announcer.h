#pragma once

// Which status lines a screen reader hears. Outside a batch, every one. During a batch, what a
// listener needs: its start, an estimate of the time left now and then, what the user asked
// for (a stop, a changed setting) and its end; never a line per photo, which would be read out
// one after the other until the reader fell minutes behind.

#include <chrono>
#include <optional>

namespace quorvel::ui {

enum class StatusNews {
    Said,      // read whenever it is set
    Progress,  // the photo under way: never read during a batch
    Estimate,  // the time left: read during a batch when the last line read is old enough
};

class BatchAnnouncer {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds ESTIMATE_INTERVAL{30};

    void batch_started(Clock::time_point now);
    void batch_ended();
    bool in_batch() const { return in_batch_; }

    // Whether a status line of this kind, set now, is read out.
    bool speaks(StatusNews news, Clock::time_point now);

  private:
    bool in_batch_ = false;
    Clock::time_point last_spoken_{};
};

}  // namespace quorvel::ui
