/*
 * Rounds by comparing the fraction above the floor with one half, and pads numbers by their text
 * length.
 */
#include "base/numbers.h"

#include <cmath>

namespace quorvel::base {

long long round_half_even(double value) {
    const double floor_value = std::floor(value);
    const double fraction = value - floor_value;
    if (fraction > 0.5) {
        return static_cast<long long>(floor_value) + 1;
    }
    if (fraction < 0.5) {
        return static_cast<long long>(floor_value);
    }
    // An exact tie: 2.5 has the even floor 2 and keeps it, while -2.5 has the odd floor -3 and
    // goes up to -2.
    const auto lower = static_cast<long long>(floor_value);
    return lower % 2 == 0 ? lower : lower + 1;
}

std::string zero_padded(long long value, std::size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) {
        text.insert(0, width - text.size(), '0');
    }
    return text;
}

}  // namespace quorvel::base
