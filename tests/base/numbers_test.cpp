/*
 * Checks rounding to whole numbers, where ties go to the even neighbour, and decimal text padded
 * with zeros to a minimum width.
 */
#include "base/numbers.h"

#include <gtest/gtest.h>

namespace quorvel::base {
namespace {

TEST(Numbers, RoundsHalfToEven) {
    // 1199.5 and 1200.5 both give 1200; off a tie the nearer number wins, as with 2.5001, which
    // gives 3.
    const std::pair<double, long long> cases[] = {
        {2.5, 2}, {3.5, 4},       {-2.5, -2},     {-3.5, -4}, {2.4999, 2}, {2.5001, 3}, {0.5, 0},
        {1.5, 2}, {1199.5, 1200}, {1200.5, 1200}, {-0.4, 0},  {-0.6, -1},  {7.0, 7},    {0.0, 0},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(round_half_even(value), expected);
    }
}

TEST(Numbers, ZeroPaddedKeepsLongerNumbersWhole) {
    EXPECT_EQ(zero_padded(7, 3), "007");
    EXPECT_EQ(zero_padded(42, 2), "42");
    EXPECT_EQ(zero_padded(1234, 3), "1234");
    EXPECT_EQ(zero_padded(0, 2), "00");
    EXPECT_EQ(zero_padded(987, 4), "0987");
}

}  // namespace
}  // namespace quorvel::base
