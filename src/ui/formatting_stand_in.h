#pragma once

// File sizes as the user reads them, until the batch layer's formatters are available.

#include <charconv>
#include <cstdint>
#include <string>

namespace quorvel::ui::formatting {

inline std::string format_file_size(std::int64_t size_bytes) {
    static constexpr const char* UNITS[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(size_bytes);
    int unit = 0;
    while (unit < 3 && value >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0) {
        return std::to_string(size_bytes) + " B";
    }
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr) + " " + UNITS[unit];
}

}  // namespace quorvel::ui::formatting
