#pragma once

// Fits the settings grid into the window's width where its fields alone, narrowed as far as
// they may, cannot: it takes the steps it is given in their order, each only while the window
// is too narrow without it. The grid's narrowest width after each step is measured once, at
// the first resize, when every widget has its style.

#include <cstddef>
#include <functional>
#include <set>
#include <vector>

#include <QMargins>
#include <QObject>

class QEvent;
class QGridLayout;
class QWidget;

namespace quorvel::ui {

class GridFitter : public QObject {
  public:
    // `available` gives the width the grid may take; the fitter acts on each resize of the
    // object it is installed on as an event filter.
    GridFitter(QObject* parent, QGridLayout* grid, std::function<int()> available);

    void add_step(std::function<void(bool taken)> step);

    // A step that narrows the space after each cell of the grid to its natural width divided
    // by `divisor`; of several such steps, the one that narrows most holds.
    std::function<void(bool)> narrowing_gaps(int divisor);

    // After the steps, `widget` takes whatever room the grid can still spare, up to `preferred`
    // pixels: the other columns keep their narrowest widths for as long as it is short of room.
    void set_grower(QWidget* widget, int preferred);
    // The grower's narrowest width, as the steps leave it.
    void set_grower_minimum(int width);

    static void refresh(QWidget* holder);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Margin {
        QWidget* holder;
        QMargins natural;
    };

    int narrowest() const;
    void measure();
    void fit();
    void grow(int room);
    void apply_gaps();

    QGridLayout* grid_;
    std::function<int()> available_;
    std::vector<std::function<void(bool)>> steps_;
    std::vector<Margin> margins_;
    std::set<int> gap_divisors_;
    QWidget* grower_ = nullptr;
    int grower_minimum_ = 0;
    int grower_preferred_ = 0;
    std::vector<int> required_;
    std::size_t taken_ = 0;
};

}  // namespace quorvel::ui
