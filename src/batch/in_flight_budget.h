#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::batch {

// Decides when the next image of a batch may start while others are under way: at most
// `jobs` images convert at once, and only while the memory they hold (their estimated
// working memory while they run, their finished encoding until it is written) stays within
// the budget. An image larger than the whole budget starts only when no other is converting
// (finished encodings may still wait to be written), and then runs alone.
class InFlightBudget {
  public:
    InFlightBudget(std::size_t jobs, std::int64_t budget_bytes);

    bool may_start(std::int64_t estimate) const;
    void start(std::int64_t estimate);
    // The image has finished converting; it keeps `kept` bytes until it is written.
    void finish(std::int64_t estimate, std::int64_t kept);
    // The image's result has been written or dropped.
    void release(std::int64_t kept);

    std::size_t running() const { return running_; }
    std::int64_t held_bytes() const { return held_; }

  private:
    std::size_t jobs_;
    std::int64_t budget_;
    std::size_t running_ = 0;
    std::int64_t held_ = 0;
};

// A quarter of the physical memory, at most 2 GiB.
std::int64_t default_memory_budget();

}  // namespace quorvel::batch
