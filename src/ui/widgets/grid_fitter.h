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
class QLayout;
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
    // Once the grower has `grower_readable` pixels (or all the room there is), `widget` takes
    // the room it needs to reach `preferred` pixels, before the grower takes any more.
    void set_first_grower(QWidget* widget, int preferred, int grower_readable);
    // The first grower's narrowest width, as the steps leave it.
    void set_first_grower_minimum(int width);

    static void refresh(QWidget* holder);

    // The layout that holds the grid, laid out again at once after each fit: the fitter may
    // act in the middle of that layout's own work (a scrolled panel's view is resized while
    // the window is), which would otherwise go on with the widths from before.
    void set_holder_layout(QLayout* layout);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Margin {
        QWidget* holder;
        QMargins natural;
    };

    int narrowest() const;
    // The same with the first grower at its narrowest: a step may help only once it gave way.
    int narrowest_once_given_way();
    void measure();
    void fit();
    void grow(int room);
    // Widens `widget` from `minimum` towards `preferred` while the grid has room to spare.
    void widen(QWidget* widget, int minimum, int preferred, int room);
    void apply_gaps();

    QGridLayout* grid_;
    QLayout* holder_layout_ = nullptr;
    std::function<int()> available_;
    std::vector<std::function<void(bool)>> steps_;
    std::vector<Margin> margins_;
    std::set<int> gap_divisors_;
    QWidget* grower_ = nullptr;
    int grower_minimum_ = 0;
    int grower_preferred_ = 0;
    QWidget* first_grower_ = nullptr;
    int first_grower_minimum_ = 0;
    int first_grower_preferred_ = 0;
    int first_grower_floor_ = 0;
    int grower_readable_ = 0;
    std::vector<int> required_;
    std::size_t taken_ = 0;
};

}  // namespace quorvel::ui
