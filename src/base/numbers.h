#pragma once

// Whole numbers: the one rounding rule and decimal digits with leading zeros.

#include <cstddef>
#include <string>

namespace quorvel::base {

// The nearest whole number, an exact half going to the even neighbour (2.5 gives 2, 3.5
// gives 4). value - floor(value) is exact for every double, so the tie test is exact too.
long long round_half_even(double value);

// The decimal digits of `value`, with zeros in front up to `width` characters.
std::string zero_padded(long long value, std::size_t width);

}  // namespace quorvel::base
