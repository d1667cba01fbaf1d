#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/picture_memory.h"

namespace quorvel::batch {

// The threads on which a batch converts its images, at the caller's priority or, when asked,
// at background priority. Each thread keeps up to `kept_bytes` of picture buffers for its
// next pictures (engine::PictureMemoryReuse). Tasks must not throw. When no thread at all can
// be started, each task runs on the caller's thread.
class ImagePool {
  public:
    explicit ImagePool(std::size_t threads, bool background = false,
                       std::size_t kept_bytes = engine::KEPT_BYTES_MOST);
    // Tasks that have not begun are dropped; running ones are waited for.
    ~ImagePool();

    ImagePool(const ImagePool&) = delete;
    ImagePool& operator=(const ImagePool&) = delete;

    void submit(std::function<void()> task);

  private:
    void serve(bool background, std::size_t kept_bytes);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

// What each of `threads` threads of a batch with a memory budget of `budget_bytes` may keep
// of its picture buffers between pictures: buffers kept are memory that no estimate counts,
// so all of them together stay within half of the budget, and each thread within
// engine::KEPT_BYTES_MOST.
std::size_t kept_bytes_per_thread(std::size_t threads, std::int64_t budget_bytes);

}  // namespace quorvel::batch
