#pragma once

// The only wording for sizes, size changes, durations and time estimates that users read.
// Numbers always use a full stop, whatever the user's locale.

#include <cstdint>
#include <string>

namespace quorvel::batch {

// "0 B", "1023 B", "1.00 KB", "1024.00 KB" (the unit is chosen on the unrounded value).
std::string format_file_size(std::int64_t size_bytes);

// "Saved: 1.43 MB (75.0%)", "Output is 50 B (50.0%) larger", "Saved: 0 B".
std::string format_size_change(std::int64_t before_size, std::int64_t after_size);

// "12.3 seconds" below one minute, "1 min 05 sec" from there on.
std::string format_duration(double seconds);

// "under 10 sec", "about 15 sec", "about 2 min"; negative values count as 0.
std::string format_estimated_time_left(double seconds);

}  // namespace quorvel::batch
