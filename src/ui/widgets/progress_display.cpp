#include "ui/widgets/progress_display.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionProgressBar>

namespace quorvel::ui {

namespace {

// One sweep from one end to the other takes this many steps.
constexpr int SWEEP_STEPS = 100;

}  // namespace

ProgressDisplay::ProgressDisplay(QProgressBar* bar) : QObject(bar), bar_(bar) {
    state_.maximum = bar->maximum() > 0 ? bar->maximum() : 100;
    state_.value = bar->value();
    QObject::connect(&animation_, &QTimer::timeout, this, [this] {
        ++steps_;
        bar_->update();
    });
    bar->installEventFilter(this);
}

void ProgressDisplay::set_determinate(int maximum, double value) {
    animation_.stop();
    state_ = {false, maximum, value, false};
    apply();
}

void ProgressDisplay::set_value(double value) {
    state_.value = value;
    apply();
}

void ProgressDisplay::start_indeterminate(int step_milliseconds) {
    state_ = {true, 100, 0.0, true};
    steps_ = 0;
    animation_.start(step_milliseconds);
    apply();
}

void ProgressDisplay::apply() {
    bar_->setRange(0, state_.maximum * SCALE);
    bar_->setValue(static_cast<int>(std::lround(state_.value * SCALE)));
    bar_->update();
    if (observer_) {
        observer_(state_);
    }
}

bool ProgressDisplay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bar_ && event->type() == QEvent::Paint && state_.indeterminate) {
        paint_block();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// The empty trough, then the bar's own filled look inside the block only, so the block
// takes the style of the bar's chunk. The filled bar is drawn aside first: the style sets
// clips of its own while it draws.
void ProgressDisplay::paint_block() {
    QStyleOptionProgressBar option;
    option.initFrom(bar_);
    option.minimum = 0;
    option.maximum = SWEEP_STEPS;
    option.progress = SWEEP_STEPS;
    option.textVisible = false;
    QPixmap filled(bar_->size() * bar_->devicePixelRatioF());
    filled.setDevicePixelRatio(bar_->devicePixelRatioF());
    filled.fill(Qt::transparent);
    {
        QPainter filled_painter(&filled);
        bar_->style()->drawControl(QStyle::CE_ProgressBar, &option, &filled_painter, bar_);
    }

    QPainter painter(bar_);
    option.progress = 0;
    bar_->style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, bar_);
    const int width = bar_->width();
    const int block = std::max(8, width / 5);
    const int phase = steps_ % (2 * SWEEP_STEPS);
    const int position = phase <= SWEEP_STEPS ? phase : 2 * SWEEP_STEPS - phase;
    const int left = (width - block) * position / SWEEP_STEPS;
    const QRect area(left, 0, block, bar_->height());
    const qreal ratio = filled.devicePixelRatio();
    painter.drawPixmap(
        area, filled,
        QRectF(area.x() * ratio, area.y() * ratio, area.width() * ratio, area.height() * ratio));
}

}  // namespace quorvel::ui
