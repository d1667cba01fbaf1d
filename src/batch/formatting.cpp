/*
 * Turns byte counts and seconds into short texts by scaling the number to a unit and then rounding
 * it. Fractions go through fixed, while minutes and rounded seconds are whole numbers;
 * format_size_change builds on format_file_size, and no function keeps state.
 */
#include "batch/formatting.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "base/numbers.h"

namespace quorvel::batch {
namespace {

// std::to_chars renders the exact binary value, rounding an exact tie to the even digit, and
// never consults the locale.
std::string fixed(double value, int decimals) {
    // The largest double has 309 digits before the point, so 400 characters also hold the sign,
    // the point and the few decimals asked for here.
    std::array<char, 400> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, decimals);
    if (result.ec != std::errc{}) {
        return "?";
    }
    return std::string(buffer.data(), result.ptr);
}

}  // namespace

std::string format_file_size(std::int64_t size_bytes) {
    static constexpr std::string_view units[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(size_bytes);
    std::size_t unit = 0;
    // Stops at the last unit, so sizes beyond it just grow: 1536 bytes become 1.50 KB, and 2^40
    // bytes become 1024.00 GB.
    while (unit + 1 < std::size(units) && value >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) {
        return std::to_string(size_bytes) + " B";
    }
    return fixed(value, 2) + " " + std::string(units[unit]);
}

std::string format_size_change(std::int64_t before_size, std::int64_t after_size) {
    const std::int64_t difference = before_size - after_size;
    if (difference == 0) {
        return "Saved: 0 B";
    }
    const std::int64_t amount = difference < 0 ? -difference : difference;
    std::string text = format_file_size(amount);
    // Without a positive size before there is nothing to divide by, so the percentage is left out:
    // 0 to 50 bytes reads "Output is 50 B larger".
    if (before_size > 0) {
        const double percentage =
            static_cast<double>(amount) / static_cast<double>(before_size) * 100.0;
        text += " (" + fixed(percentage, 1) + "%)";
    }
    return difference > 0 ? "Saved: " + text : "Output is " + text + " larger";
}

std::string format_duration(double seconds) {
    if (seconds < 60.0) {
        return fixed(seconds, 1) + " seconds";
    }
    // Rounding comes before the split into minutes and seconds: 119.7 becomes 120 and reads "2 min
    // 00 sec", where rounding the seconds alone would give "1 min 60 sec".
    const auto total = base::round_half_even(seconds);
    return std::to_string(total / 60) + " min " + base::zero_padded(total % 60, 2) + " sec";
}

std::string format_estimated_time_left(double seconds) {
    // Also catches NaN, which no comparison below would.
    if (!(seconds > 0.0)) {
        seconds = 0.0;
    }
    if (seconds < 10.0) {
        return "under 10 sec";
    }
    if (seconds < 60.0) {
        // Rounds to the nearest multiple of 5: 13 / 5 = 2.6 becomes 3, hence 15 seconds.
        const auto rounded = base::round_half_even(seconds / 5.0) * 5;
        return "about " + std::to_string(rounded < 10 ? 10 : rounded) + " sec";
    }
    const auto minutes = base::round_half_even(seconds / 60.0);
    return "about " + std::to_string(minutes < 1 ? 1 : minutes) + " min";
}

}  // namespace quorvel::batch
