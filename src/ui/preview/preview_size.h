#pragma once

// The preview canvas's drawing area, and the margin that the composed preview keeps free
// inside it, in pixels.

namespace quorvel::ui {

inline constexpr int PREVIEW_WIDTH = 330;
inline constexpr int PREVIEW_HEIGHT = 215;
inline constexpr int PREVIEW_PADDING = 12;

}  // namespace quorvel::ui
