/*
 * Finds the next image in two passes over the same range: the first gets the largest estimate not
 * yet started, the second the earliest one close enough to it.
 */
#include "batch/start_order.h"

#include <algorithm>

namespace quorvel::batch {

std::optional<std::size_t> next_image_to_start(std::span<const std::int64_t> estimates,
                                               const std::vector<bool>& started, std::size_t from,
                                               std::size_t end) {
    end = std::min({end, estimates.size(), started.size()});
    std::optional<std::int64_t> largest;
    for (std::size_t position = from; position < end; ++position) {
        if (!started[position]) {
            largest = std::max(largest.value_or(estimates[position]), estimates[position]);
        }
    }
    if (!largest) {
        return std::nullopt;
    }
    // The first in list order of those about as large as the largest.
    for (std::size_t position = from;; ++position) {
        // For unstarted estimates 100, 130 and 160, 1.25 * 100 misses 160 but 1.25 * 130 = 162.5
        // reaches it, so the second is returned.
        if (!started[position] && CLEARLY_LARGER * static_cast<double>(estimates[position]) >=
                                      static_cast<double>(*largest)) {
            return position;
        }
    }
}

}  // namespace quorvel::batch
