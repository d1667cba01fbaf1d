#pragma once

// The window geometry text "WxH+X+Y" (a negative position reads "+-X"), as stored in the
// settings file.

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::ui {

struct WindowGeometry {
    int width = 0;
    int height = 0;
    bool has_position = false;
    int x = 0;
    int y = 0;
};

// Accepts "WxH+X+Y" and the size alone, "WxH"; anything else is none.
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};

// A restored size within the area that a screen offers to windows, so that a stored size far
// beyond any screen costs no more than the screen; but never below the window's minimum.
WindowSize limit_window_size(WindowSize stored, WindowSize available, WindowSize minimum);

struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

// The stored window on `area`, the part of a screen that windows may take: its size limited
// as limit_window_size does, then moved as little as needed to lie wholly on the area. None
// when the area cannot hold the window at its minimum size.
std::optional<WindowRect> fit_window_on(WindowRect stored, WindowRect area, WindowSize minimum);
std::string format_window_geometry(int width, int height, int x, int y);

}  // namespace quorvel::ui
