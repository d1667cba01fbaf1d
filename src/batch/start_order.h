#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::batch {

// An image counts as larger than another only from this many times its estimated working
// memory on: phone photos of one size, whose estimates differ by a few percent with their
// file sizes, keep their list order.
inline constexpr double CLEARLY_LARGER = 1.25;

// Which image of a batch starts next when several convert at once: of the images at positions
// `from` to `end` - 1 that have not started, the first in list order of those whose estimated
// working memory is within CLEARLY_LARGER of the largest, so that a batch does not end
// waiting on its largest pictures while images of about one size keep their order. `started`
// marks the images under way or done. None when all of them have started.
std::optional<std::size_t> next_image_to_start(std::span<const std::int64_t> estimates,
                                               const std::vector<bool>& started, std::size_t from,
                                               std::size_t end);

}  // namespace quorvel::batch
