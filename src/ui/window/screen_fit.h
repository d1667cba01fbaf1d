#pragma once

// The window on the screen it opens on. However large the stored or the default size, and
// however small the screen or large its scaling, the window and its frame fit the screen's area
// for windows: the size is shrunk, and where the screen cannot hold even the window's minimum
// size, the minimum shrinks too and the panel above the actions scrolls instead, so that the
// Convert button and the status line are always in view.

#include "ui/window/geometry.h"

namespace quorvel::ui {

// The window manager's frame around the window: its title bar and borders.
struct FrameMargins {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct ScreenFit {
    WindowSize size;
    WindowSize minimum;
    bool operator==(const ScreenFit&) const = default;
};

// The window's size and minimum size where the screen offers `available` pixels (scaled, as
// the window counts them) and the frame takes `frame` of them. A screen of no size leaves both
// as they are.
ScreenFit fit_to_screen(WindowSize wanted, WindowSize minimum, WindowSize available,
                        FrameMargins frame);

// The frame moved as little as needed to lie wholly on `area`; where it is larger than the
// area, its top left corner is the area's.
WindowRect frame_on_area(WindowRect frame, WindowRect area);

}  // namespace quorvel::ui
