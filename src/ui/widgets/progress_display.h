#pragma once

// The progress bar of a batch. A bar of several images starts at a fraction of the first
// image, so values are real numbers; the bar itself counts hundredths of an image. A batch of
// one image has no steps to show: the bar is then indeterminate, a block that sweeps to and
// fro, one step per tick of its animation.

#include <functional>

#include <QObject>
#include <QTimer>

class QProgressBar;

namespace quorvel::ui {

struct ProgressState {
    bool indeterminate = false;
    int maximum = 100;
    double value = 0.0;
    bool animating = false;

    bool operator==(const ProgressState&) const = default;
};

class ProgressDisplay : public QObject {
  public:
    // Hundredths of an image: enough for the first sliver of 0.05.
    static constexpr int SCALE = 100;

    // Lives as long as the bar, which owns it.
    explicit ProgressDisplay(QProgressBar* bar);

    // Stops any animation.
    void set_determinate(int maximum, double value);
    void set_value(double value);
    // Maximum 100 and value 0, with the block moving one step every `step_milliseconds`.
    void start_indeterminate(int step_milliseconds);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    friend class ProgressDisplayTestApi;

    void apply();
    void paint_block();

    QProgressBar* bar_;
    QTimer animation_;
    ProgressState state_;
    int steps_ = 0;
    // Told every state the bar is set to, in order (ui/widgets/progress_display_test_api.h).
    std::function<void(const ProgressState&)> observer_;
};

}  // namespace quorvel::ui
