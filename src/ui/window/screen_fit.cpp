/*
 * Plain arithmetic on sizes and rectangles, without state: one function shrinks the window's size
 * and minimum, the other shifts its frame.
 */
#include "ui/window/screen_fit.h"

#include <algorithm>

namespace quorvel::ui {

ScreenFit fit_to_screen(WindowSize wanted, WindowSize minimum, WindowSize available,
                        FrameMargins frame) {
    if (available.width <= 0 || available.height <= 0) {
        return {wanted, minimum};
    }
    const WindowSize room{std::max(1, available.width - frame.left - frame.right),
                          std::max(1, available.height - frame.top - frame.bottom)};
    // Capping the minimum first keeps std::clamp's lower bound from exceeding its upper one, which
    // would be undefined behaviour.
    const WindowSize fitted_minimum{std::min(minimum.width, room.width),
                                    std::min(minimum.height, room.height)};
    return {{std::clamp(wanted.width, fitted_minimum.width, room.width),
             std::clamp(wanted.height, fitted_minimum.height, room.height)},
            fitted_minimum};
}

WindowRect frame_on_area(WindowRect frame, WindowRect area) {
    const auto inside = [](int position, int length, int start, int room) {
        // The start is applied last, so it wins: at 1500, length 1000 in room 1920 gives 920, but
        // in room 800 gives 0.
        return std::max(start, std::min(position, start + room - length));
    };
    return {inside(frame.x, frame.width, area.x, area.width),
            inside(frame.y, frame.height, area.y, area.height), frame.width, frame.height};
}

}  // namespace quorvel::ui
