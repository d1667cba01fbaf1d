#include "ui/widgets/grid_fitter.h"

#include <algorithm>
#include <utility>

#include <QEvent>
#include <QGridLayout>
#include <QLayout>
#include <QWidget>

namespace quorvel::ui {

namespace {

constexpr int MINIMUM_GAP = 4;

}  // namespace

GridFitter::GridFitter(QObject* parent, QGridLayout* grid, std::function<int()> available)
    : QObject(parent), grid_(grid), available_(std::move(available)) {}

void GridFitter::add_step(std::function<void(bool taken)> step) {
    steps_.push_back(std::move(step));
}

// The returned step captures this fitter and must not outlive it. Give each divisor, which must
// not be zero, to one step only: the set holds it once, so undoing one step would undo both.
std::function<void(bool)> GridFitter::narrowing_gaps(int divisor) {
    return [this, divisor](bool taken) {
        if (taken) {
            gap_divisors_.insert(divisor);
        } else {
            gap_divisors_.erase(divisor);
        }
        apply_gaps();
    };
}

void GridFitter::set_grower(QWidget* widget, int preferred) {
    grower_ = widget;
    grower_preferred_ = preferred;
}

void GridFitter::set_first_grower(QWidget* widget, int preferred, int grower_readable) {
    first_grower_ = widget;
    first_grower_floor_ = widget->minimumSizeHint().width();
    first_grower_minimum_ = first_grower_floor_;
    first_grower_preferred_ = preferred;
    grower_readable_ = grower_readable;
}

void GridFitter::set_first_grower_minimum(int width) {
    first_grower_minimum_ = width;
    first_grower_->setMinimumWidth(width);
    refresh(first_grower_->parentWidget());
}

// Needs set_grower() first, as it uses the widget unchecked. grow() starts from this width at each
// fit.
void GridFitter::set_grower_minimum(int width) {
    grower_minimum_ = width;
    grower_->setMinimumWidth(width);
    refresh(grower_->parentWidget());
}

void GridFitter::refresh(QWidget* holder) {
    if (holder) {
        holder->updateGeometry();
    }
}

void GridFitter::set_holder_layout(QLayout* layout) {
    holder_layout_ = layout;
}

bool GridFitter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        fit();
        if (holder_layout_) {
            // The layouts between the grid and the holder would learn of the grid's new width
            // only from posted events: until then the holder keeps their old minimums, and a
            // panel a pixel too wide for the window scrolls sideways.
            for (QWidget* widget = grid_->parentWidget();
                 widget && widget != holder_layout_->parentWidget();
                 widget = widget->parentWidget()) {
                if (widget->layout()) {
                    widget->layout()->invalidate();
                }
                widget->updateGeometry();
            }
            holder_layout_->activate();
            grid_->activate();
        }
    }
    return QObject::eventFilter(watched, event);
}

int GridFitter::narrowest() const {
    // Drops the layout's cached sizes, so that a step just taken shows in the result at once.
    grid_->invalidate();
    return grid_->minimumSize().width();
}

int GridFitter::narrowest_once_given_way() {
    if (!first_grower_) {
        return narrowest();
    }
    const int held = first_grower_->minimumWidth();
    first_grower_->setMinimumWidth(first_grower_floor_);
    refresh(first_grower_->parentWidget());
    const int width = narrowest();
    first_grower_->setMinimumWidth(held);
    refresh(first_grower_->parentWidget());
    return width;
}

// Takes every step that narrows the grid, noting its narrowest width before the first step and
// after each; steps that do not help are dropped.
void GridFitter::measure() {
    for (int i = 0; i < grid_->count(); ++i) {
        QWidget* holder = grid_->itemAt(i)->widget();
        if (holder && holder->layout()) {
            margins_.push_back({holder, holder->layout()->contentsMargins()});
            // A cell learns of its widget's new minimum (set as the window is placed) only
            // from a posted event, which has not come yet on the first resize.
            holder->layout()->invalidate();
            holder->updateGeometry();
        }
    }
    required_.push_back(narrowest());
    int given_way = narrowest_once_given_way();
    std::vector<std::function<void(bool)>> helpful;
    for (const auto& step : steps_) {
        step(true);
        const int after = narrowest();
        const int after_given_way = narrowest_once_given_way();
        if (after < required_.back() || after_given_way < given_way) {
            helpful.push_back(step);
            required_.push_back(std::min(after, required_.back()));
            given_way = after_given_way;
        } else {
            step(false);
        }
    }
    steps_ = std::move(helpful);
    taken_ = steps_.size();
}

void GridFitter::fit() {
    if (required_.empty()) {
        measure();
    }
    const int room = available_();
    std::size_t taken = 0;
    // With widths 900, 820 and 760 and a room of 800, two steps are taken. The list has one entry
    // more than there are steps, so the index stays in range, and with too little room all steps
    // are taken.
    while (taken < steps_.size() && required_[taken] > room) {
        ++taken;
    }
    if (taken != taken_) {
        // All steps are called again, including those whose state stays the same, so a step must
        // bear being repeated.
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            steps_[i](i < taken);
        }
        taken_ = taken;
    }
    if (grower_) {
        grow(room);
    }
}

void GridFitter::grow(int room) {
    for (const auto& [widget, minimum] :
         {std::pair{grower_, grower_minimum_}, std::pair{first_grower_, first_grower_minimum_}}) {
        if (widget && widget->minimumWidth() != minimum) {
            widget->setMinimumWidth(minimum);
            refresh(widget->parentWidget());
        }
    }
    int minimum = grower_minimum_;
    if (first_grower_) {
        widen(grower_, minimum, std::max(minimum, grower_readable_), room);
        minimum = grower_->minimumWidth();
        widen(first_grower_, first_grower_minimum_, first_grower_preferred_, room);
    }
    widen(grower_, minimum, grower_preferred_, room);
}

// A column the widget spans may already be held wider by another cell, so the room it can take
// is measured again after each widening.
void GridFitter::widen(QWidget* widget, int minimum, int preferred, int room) {
    int width = minimum;
    for (int round = 0; round < 4; ++round) {
        if (widget->minimumWidth() != width) {
            widget->setMinimumWidth(width);
            refresh(widget->parentWidget());
        }
        const int spare = room - narrowest();
        if (spare <= 0 || width >= preferred) {
            break;
        }
        width = std::min(preferred, width + spare);
    }
}

void GridFitter::apply_gaps() {
    const int divisor = gap_divisors_.empty() ? 1 : *gap_divisors_.rbegin();
    for (const Margin& margin : margins_) {
        QMargins wanted = margin.natural;
        // Never closer than the clearance that keeps two captions apart.
        wanted.setRight(std::max(wanted.right() / divisor, std::min(wanted.right(), MINIMUM_GAP)));
        if (margin.holder->layout()->contentsMargins() != wanted) {
            margin.holder->layout()->setContentsMargins(wanted);
            refresh(margin.holder);
        }
    }
}

}  // namespace quorvel::ui
