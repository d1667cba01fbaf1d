#include "batch/image_pool.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "batch/background_priority.h"
#include "engine/picture_memory.h"

namespace quorvel::batch {

ImagePool::ImagePool(std::size_t threads, bool background) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this, background] { serve(background); });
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

void ImagePool::serve(bool background) {
    if (background) {
        lower_thread_to_background_priority();
    }
    // One picture after another: the large pixel buffers of each are kept for the next, but
    // not by a thread that waits longer than a picture takes (a batch held back by its memory
    // budget, or at its end).
    const engine::PictureMemoryReuse reuse;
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

}  // namespace quorvel::batch
