/*
 * On a resize, picks how many narrowing steps the grid needs and gives any room left over to one
 * growing widget. The first resize measures what each step gains; later ones only compare those
 * stored widths with the room. Steps and grower must therefore be set up before that first resize.
 */
#include "ui/widgets/grid_fitter.h"

#include <algorithm>
#include <utility>

#include <QEvent>
#include <QGridLayout>
#include <QLayout>
#include <QWidget>

namespace quorvel::ui {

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

bool GridFitter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        fit();
    }
    return QObject::eventFilter(watched, event);
}

int GridFitter::narrowest() const {
    // Drops the layout's cached sizes, so that a step just taken shows in the result at once.
    grid_->invalidate();
    return grid_->minimumSize().width();
}

// Takes every step that narrows the grid, noting its narrowest width before the first step and
// after each; steps that do not help are dropped.
void GridFitter::measure() {
    // Natural margins are noted before any step runs, since the gap steps work from them.
    for (int i = 0; i < grid_->count(); ++i) {
        QWidget* holder = grid_->itemAt(i)->widget();
        if (holder && holder->layout()) {
            margins_.push_back({holder, holder->layout()->contentsMargins()});
        }
    }
    required_.push_back(narrowest());
    std::vector<std::function<void(bool)>> helpful;
    for (const auto& step : steps_) {
        step(true);
        const int after = narrowest();
        if (after < required_.back()) {
            helpful.push_back(step);
            required_.push_back(after);
        } else {
            step(false);
        }
    }
    steps_ = std::move(helpful);
    // Every helpful step is still in force here; fit() then undoes those the window does not need.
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

// A column the grower spans may already be held wider by another cell, so the room it can take
// is measured again after each widening.
void GridFitter::grow(int room) {
    int width = grower_minimum_;
    for (int round = 0; round < 4; ++round) {
        if (grower_->minimumWidth() != width) {
            grower_->setMinimumWidth(width);
            refresh(grower_->parentWidget());
        }
        // Say the room is 800, the grid 760 and the grower 100 in a column another cell holds at
        // 130. Widening to 140 adds only 10 to the grid, so the next round finds 30 more and
        // reaches 170.
        const int spare = room - narrowest();
        if (spare <= 0 || width >= grower_preferred_) {
            break;
        }
        width = std::min(grower_preferred_, width + spare);
    }
}

void GridFitter::apply_gaps() {
    // The set is sorted, so its last entry narrows most: a margin of 12 with divisors 2 and 3
    // becomes 4, and 6 once 3 is undone.
    const int divisor = gap_divisors_.empty() ? 1 : *gap_divisors_.rbegin();
    for (const Margin& margin : margins_) {
        QMargins wanted = margin.natural;
        wanted.setRight(wanted.right() / divisor);
        if (margin.holder->layout()->contentsMargins() != wanted) {
            margin.holder->layout()->setContentsMargins(wanted);
            refresh(margin.holder);
        }
    }
}

}  // namespace quorvel::ui
