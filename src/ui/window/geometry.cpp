/*
 * Reads a window's stored size and position from text, writes them back as text, and fits a
 * restored window onto a screen area. Parsing goes from front to back: each reader cuts what it
 * has used off the caller's view, so the next starts where it stopped, and text left at the end
 * fails the whole parse. Fitting works on plain numbers: the size is limited first, and the
 * position is then clamped with that size.
 */
#include "ui/window/geometry.h"

#include <algorithm>
#include <charconv>

namespace quorvel::ui {

namespace {

// Larger values are no window size or position that any screen could show.
constexpr int GEOMETRY_LIMIT = 100000;

std::optional<int> read_digits(std::string_view& text) {
    std::size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
        ++length;
    }
    // Six digits always fit an int, so the conversion below cannot overflow and its result needs
    // no check. "100000" passes, "100001" fails the limit below, and "0000800" fails here for its
    // seven characters.
    if (length == 0 || length > 6) {
        return std::nullopt;
    }
    int value = 0;
    const char* const digits = text.data();
    std::from_chars(digits, digits + length, value);
    text.remove_prefix(length);
    if (value > GEOMETRY_LIMIT) {
        return std::nullopt;
    }
    return value;
}

// "+N" or "+-N".
std::optional<int> read_position(std::string_view& text) {
    if (text.empty() || text.front() != '+') {
        return std::nullopt;
    }
    text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const std::optional<int> value = read_digits(text);
    if (!value) {
        return std::nullopt;
    }
    return negative ? -*value : *value;
}

}  // namespace

std::optional<WindowGeometry> parse_window_geometry(std::string_view text) {
    WindowGeometry geometry;
    const std::optional<int> width = read_digits(text);
    if (!width || text.empty() || text.front() != 'x') {
        return std::nullopt;
    }
    text.remove_prefix(1);
    const std::optional<int> height = read_digits(text);
    if (!height || *width == 0 || *height == 0) {
        return std::nullopt;
    }
    geometry.width = *width;
    geometry.height = *height;
    if (text.empty()) {
        return geometry;
    }
    const std::optional<int> x = read_position(text);
    // A failed x leaves y empty too, so the one test below covers both. "+10+-20" gives 10, leaves
    // "+-20", and then gives -20.
    const std::optional<int> y = x ? read_position(text) : std::nullopt;
    if (!y || !text.empty()) {
        return std::nullopt;
    }
    geometry.has_position = true;
    geometry.x = *x;
    geometry.y = *y;
    return geometry;
}

WindowSize limit_window_size(WindowSize stored, WindowSize available, WindowSize minimum) {
    // The minimum is applied last and so wins: stored 5000, available 1920 and minimum 2000 give
    // 2000. fit_window_on recognises an area that is too small by just such a result.
    return {std::max(minimum.width, std::min(stored.width, available.width)),
            std::max(minimum.height, std::min(stored.height, available.height))};
}

std::optional<WindowRect> fit_window_on(WindowRect stored, WindowRect area, WindowSize minimum) {
    const WindowSize size =
        limit_window_size({stored.width, stored.height}, {area.width, area.height}, minimum);
    if (size.width > area.width || size.height > area.height) {
        return std::nullopt;
    }
    // std::clamp needs its lower bound not above its upper one, which the size test above ensures.
    // On an area from 0 to 1920, a window 800 wide stored at 1500 moves to 1120.
    const auto inside = [](int position, int length, int start, int room) {
        return std::clamp(position, start, start + room - length);
    };
    return WindowRect{inside(stored.x, size.width, area.x, area.width),
                      inside(stored.y, size.height, area.y, area.height), size.width, size.height};
}

std::string format_window_geometry(int width, int height, int x, int y) {
    return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
           std::to_string(y);
}

}  // namespace quorvel::ui
