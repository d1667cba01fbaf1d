#include "batch/image_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <utility>

#include "batch/background_priority.h"
#include "engine/picture_memory.h"

namespace quorvel::batch {

ImagePool::ImagePool(std::size_t threads, bool background, std::size_t kept_bytes) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back(
                [this, background, kept_bytes] { serve(background, kept_bytes); });
        } catch (const std::system_error&) {
            break;  // the threads started so far serve the batch
        }
    }
}

ImagePool::~ImagePool() {
    {
        const std::lock_guard lock(mutex_);
        closing_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

void ImagePool::submit(std::function<void()> task) {
    if (threads_.empty()) {
        task();
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void ImagePool::serve(bool background, std::size_t kept_bytes) {
    if (background) {
        lower_thread_to_background_priority();
    }
    // One picture after another: the large pixel buffers of each are kept for the next, but
    // not by a thread that waits longer than a picture takes (a batch held back by its memory
    // budget, or at its end).
    const engine::PictureMemoryReuse reuse(kept_bytes);
    const auto has_work = [this] { return closing_ || !tasks_.empty(); };
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, std::chrono::milliseconds(500), has_work)) {
                lock.unlock();
                reuse.release_kept();
                lock.lock();
                wake_.wait(lock, has_work);
            }
            if (tasks_.empty()) {
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

std::size_t kept_bytes_per_thread(std::size_t threads, std::int64_t budget_bytes) {
    const auto half = static_cast<std::size_t>(std::max<std::int64_t>(0, budget_bytes / 2));
    return std::min(engine::KEPT_BYTES_MOST, half / std::max<std::size_t>(1, threads));
}

}  // namespace quorvel::batch
