#pragma once

// What tests read of the progress display beyond the bar itself: the state it shows, the steps
// its animation has made and every state it is set to.

#include <functional>
#include <utility>

#include "ui/widgets/progress_display.h"

namespace quorvel::ui {

class ProgressDisplayTestApi {
  public:
    explicit ProgressDisplayTestApi(ProgressDisplay& display) : display_(display) {}

    const ProgressState& state() const { return display_.state_; }
    // Steps the animation has made since it last started.
    int animation_steps() const { return display_.steps_; }
    // `observer` is told every state the bar is set to, in order.
    void observe(std::function<void(const ProgressState&)> observer) {
        display_.observer_ = std::move(observer);
    }

  private:
    ProgressDisplay& display_;
};

}  // namespace quorvel::ui
