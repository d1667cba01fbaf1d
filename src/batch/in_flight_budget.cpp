/*
 * Keeps two running totals, images converting and bytes held, which start, finish and release
 * update and may_start only reads. There is no lock, so calls must not overlap. Each image must
 * pass the same estimate to start and finish, and the same kept size to finish and release, or the
 * held total drifts.
 */
#include "batch/in_flight_budget.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace quorvel::batch {

InFlightBudget::InFlightBudget(std::size_t jobs, std::int64_t budget_bytes)
    : jobs_(std::max<std::size_t>(1, jobs)), budget_(budget_bytes) {}

bool InFlightBudget::may_start(std::int64_t estimate) const {
    if (running_ >= jobs_) {
        return false;
    }
    // With a budget of 100 and 80 held, an estimate of 30 has to wait, unless nothing is running:
    // then it starts anyway, so an oversized image cannot block the batch forever.
    return running_ == 0 || held_ + estimate <= budget_;
}

void InFlightBudget::start(std::int64_t estimate) {
    ++running_;
    held_ += estimate;
}

void InFlightBudget::finish(std::int64_t estimate, std::int64_t kept) {
    --running_;
    // Swaps the estimate for the real remainder: an estimate of 300 with 5 kept lowers the total
    // by 295.
    held_ += kept - estimate;
}

void InFlightBudget::release(std::int64_t kept) {
    held_ -= kept;
}

std::int64_t default_memory_budget() {
    constexpr std::int64_t most = std::int64_t{2} << 30;
    std::int64_t physical = 0;
#if defined(_WIN32)
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status)) {
        physical = static_cast<std::int64_t>(status.ullTotalPhys);
    }
#else
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page_size > 0) {
        physical = std::int64_t{pages} * page_size;
    }
#endif
    if (physical <= 0) {
        return most / 4;  // unknown: assume a modest machine
    }
    // The cap takes effect from 8 GiB of physical memory; a machine with 4 GiB gets 1 GiB.
    return std::min(most, physical / 4);
}

}  // namespace quorvel::batch
