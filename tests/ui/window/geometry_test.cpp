/*
 * Feeds tables of inputs to the three geometry functions and compares the results with values
 * worked out by hand. One test reads stored text into a size with an optional position and checks
 * that writing gives the same notation back. The other takes a stored rectangle, the area of a
 * screen and a minimum size, and expects either a corrected rectangle or nothing. Both tables name
 * each row in the failure output, since the rows share one loop.
 */
#include "ui/window/geometry.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel::ui {
namespace {

TEST(WindowGeometryText, ReadsSizeAndPositionAndRefusesAnythingElse) {
    struct Case {
        std::string text;
        std::optional<WindowGeometry> expected;
    };
    // In "+-20" the plus only separates and the minus belongs to the number, so windows left of or
    // above the origin can be stored. A position needs both numbers, and a trailing blank or a
    // capital X refuses the whole text.
    const std::vector<Case> cases = {
        {"1040x780+120+80", WindowGeometry{1040, 780, true, 120, 80}},
        {"1040x780+-20+-8", WindowGeometry{1040, 780, true, -20, -8}},
        {"1040x780", WindowGeometry{1040, 780, false, 0, 0}},
        {"1040x780+120", std::nullopt},
        {"0x780+1+1", std::nullopt},
        {"1040X780", std::nullopt},
        {"1040x780+1+1 ", std::nullopt},
        {"1000001x780", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<WindowGeometry> read = parse_window_geometry(c.text);
        // Stops the test on a mismatch, because the lines below read c.expected and it must not be
        // empty there.
        ASSERT_EQ(read.has_value(), c.expected.has_value());
        if (read) {
            EXPECT_EQ(read->width, c.expected->width);
            EXPECT_EQ(read->height, c.expected->height);
            EXPECT_EQ(read->has_position, c.expected->has_position);
            EXPECT_EQ(read->x, c.expected->x);
            EXPECT_EQ(read->y, c.expected->y);
        }
    }
    EXPECT_EQ(format_window_geometry(1040, 780, -20, 8), "1040x780+-20+8");
}

TEST(FitWindowOn, MovesTheWindowTheLeastWayOntoTheAreaOrRefusesAnAreaTooSmall) {
    struct Case {
        const char* name;
        WindowRect stored;
        std::optional<WindowRect> expected;
    };
    // A screen whose area for windows starts below a panel of 32 pixels.
    const WindowRect area{1920, 32, 1280, 992};
    const WindowSize minimum{900, 680};
    // The area spans 1920 to 3200 across and 32 to 1024 down. A window of 1000x700 can therefore
    // start at most at 3200 - 1000 = 2200 and 1024 - 700 = 324.
    const std::vector<Case> cases = {
        {"inside already", {2000, 100, 1000, 700}, WindowRect{2000, 100, 1000, 700}},
        {"past the left and under the panel",
         {1800, 0, 1000, 700},
         WindowRect{1920, 32, 1000, 700}},
        {"past the right and the bottom", {2900, 900, 1000, 700}, WindowRect{2200, 324, 1000, 700}},
        {"far away", {-90000, 90000, 1000, 700}, WindowRect{1920, 324, 1000, 700}},
        {"larger than the area", {1950, 40, 4000, 3000}, WindowRect{1920, 32, 1280, 992}},
        {"below the minimum", {1950, 40, 300, 200}, WindowRect{1950, 40, 900, 680}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fit_window_on(c.stored, area, minimum), c.expected);
    }
    EXPECT_EQ(fit_window_on({0, 0, 1000, 700}, {0, 0, 800, 600}, minimum), std::nullopt);
    // An area of exactly the minimum size is still accepted, and the window shrinks to fill it.
    EXPECT_EQ(fit_window_on({0, 0, 1000, 700}, {0, 0, 900, 680}, minimum),
              (WindowRect{0, 0, 900, 680}));
}

}  // namespace
}  // namespace quorvel::ui
