#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvel::batch {

// The threads on which a batch converts its images, at the caller's priority or, when asked,
// at background priority. Tasks must not throw. When no thread at all can be started, each
// task runs on the caller's thread.
class ImagePool {
  public:
    explicit ImagePool(std::size_t threads, bool background = false);
    // Tasks that have not begun are dropped; running ones are waited for.
    ~ImagePool();

    ImagePool(const ImagePool&) = delete;
    ImagePool& operator=(const ImagePool&) = delete;

    void submit(std::function<void()> task);

  private:
    void serve(bool background);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace quorvel::batch
