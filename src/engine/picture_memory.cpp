#include "engine/picture_memory.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace quorvel::engine {

namespace {

constexpr const char* NO_MEMORY_MESSAGE = "There is not enough memory to convert this image.";
// Smaller buffers are left to malloc, which keeps them in its heaps anyway.
constexpr std::size_t SMALLEST_KEPT_BYTES = std::size_t{1} << 20;
constexpr std::size_t KEPT_BUFFERS_MOST = 8;

struct Block {
    void* data = nullptr;
    // The size allocated, which can exceed what the current picture uses; the limits on kept
    // memory count this figure.
    std::size_t capacity = 0;
};

}  // namespace

class PictureMemoryReuse::Buffers {
  public:
    explicit Buffers(std::size_t most_bytes) : most_bytes_(most_bytes) {}

    // The smallest kept buffer of at least `bytes`. Its pages are all in memory already,
    // whatever part of it a smaller picture uses.
    Block take(std::size_t bytes) {
        const std::lock_guard lock(mutex_);
        auto best = kept_.end();
        for (auto block = kept_.begin(); block != kept_.end(); ++block) {
            if (block->capacity >= bytes &&
                (best == kept_.end() || block->capacity < best->capacity)) {
                best = block;
            }
        }
        // An empty block tells the caller to allocate one itself.
        if (best == kept_.end()) {
            return {};
        }
        const Block block = *best;
        kept_bytes_ -= block.capacity;
        kept_.erase(best);
        return block;
    }

    void give(Block block) {
        {
            const std::lock_guard lock(mutex_);
            if (open_ && block.capacity <= std::min(KEPT_BUFFER_BYTES_MOST, most_bytes_)) {
                // The oldest make room: the newest are the likeliest to fit the next picture.
                while (!kept_.empty() && (kept_.size() >= KEPT_BUFFERS_MOST ||
                                          kept_bytes_ + block.capacity > most_bytes_)) {
                    std::free(kept_.front().data);
                    kept_bytes_ -= kept_.front().capacity;
                    kept_.erase(kept_.begin());
                }
                kept_.push_back(block);
                kept_bytes_ += block.capacity;
                return;
            }
        }
        std::free(block.data);
    }

    void release(bool and_close) {
        const std::lock_guard lock(mutex_);
        // Closing is final: blocks still lent out are then freed by give() instead of being kept.
        open_ = open_ && !and_close;
        for (const Block& block : kept_) {
            std::free(block.data);
        }
        kept_.clear();
        kept_bytes_ = 0;
    }

    std::size_t kept_bytes() {
        const std::lock_guard lock(mutex_);
        return kept_bytes_;
    }

  private:
    const std::size_t most_bytes_;
    std::mutex mutex_;
    std::vector<Block> kept_;
    std::size_t kept_bytes_ = 0;
    bool open_ = true;
};

namespace {

// The buffers of the innermost PictureMemoryReuse alive on this thread. A plain pointer: with
// MinGW's threads, a thread's variable may be freed before its destructor runs at the
// thread's end, so a thread's own variables hold nothing that needs destroying.
thread_local const std::shared_ptr<PictureMemoryReuse::Buffers>* this_threads_buffers = nullptr;

// A buffer lent to one picture; it goes back to the buffers it came from when the picture is
// closed, on whatever thread that happens.
struct Lease {
    std::shared_ptr<PictureMemoryReuse::Buffers> owner;
    Block block;
};

void return_lease(VipsImage*, void* data) {
    const auto* lease = static_cast<Lease*>(data);
    if (lease->owner) {
        lease->owner->give(lease->block);
    } else {
        std::free(lease->block.data);
    }
    // Deleted only after give() has returned, as the lease may hold the last reference to the
    // store.
    delete lease;
}

}  // namespace

PictureMemoryReuse::PictureMemoryReuse(std::size_t most_bytes)
    : buffers_(std::make_shared<Buffers>(most_bytes)), previous_(this_threads_buffers) {
    this_threads_buffers = &buffers_;
}

PictureMemoryReuse::~PictureMemoryReuse() {
    // Restoring the previous store lets these objects nest, provided they end in reverse order on
    // the thread that made them.
    this_threads_buffers = previous_;
    buffers_->release(true);
}

void PictureMemoryReuse::release_kept() const {
    buffers_->release(false);
}

std::size_t PictureMemoryReuse::kept_bytes() const {
    return buffers_->kept_bytes();
}

vips::VImage new_picture_like(const vips::VImage& like) {
    const std::size_t bytes = VIPS_IMAGE_SIZEOF_LINE(like.get_image()) *
                              static_cast<std::size_t>(std::max(0, like.height()));
    if (this_threads_buffers == nullptr || bytes < SMALLEST_KEPT_BYTES) {
        vips::VImage out(vips_image_new_memory());
        if (vips_image_pipelinev(out.get_image(), VIPS_DEMAND_STYLE_THINSTRIP, like.get_image(),
                                 nullptr) != 0) {
            throw vips::VError();
        }
        if (vips_image_write_prepare(out.get_image()) != 0) {
            throw std::runtime_error(NO_MEMORY_MESSAGE);
        }
        return out;
    }

    const std::shared_ptr<PictureMemoryReuse::Buffers>& buffers = *this_threads_buffers;
    auto* lease = new Lease{buffers, buffers->take(bytes)};
    if (lease->block.data == nullptr) {
        lease->block = {std::malloc(bytes), bytes};
        if (lease->block.data == nullptr) {
            delete lease;
            throw std::runtime_error(NO_MEMORY_MESSAGE);
        }
    }
    VipsImage* image = vips_image_new_from_memory(lease->block.data, bytes, like.width(),
                                                  like.height(), like.bands(), like.format());
    if (image == nullptr) {
        return_lease(nullptr, lease);
        throw vips::VError();
    }
    g_signal_connect(image, "postclose", G_CALLBACK(return_lease), lease);
    vips::VImage out(image);
    if (vips_image_pipelinev(out.get_image(), VIPS_DEMAND_STYLE_THINSTRIP, like.get_image(),
                             nullptr) != 0) {
        throw vips::VError();
    }
    return out;
}

bool is_in_memory(const vips::VImage& image) {
    const VipsImage* picture = image.get_image();
    // The two kinds match the two ways new_picture_like makes a picture: memory allocated by
    // libvips, and memory supplied to it.
    return picture->data != nullptr &&
           (picture->dtype == VIPS_IMAGE_SETBUF || picture->dtype == VIPS_IMAGE_SETBUF_FOREIGN);
}

vips::VImage copy_to_memory(const vips::VImage& image) {
    if (is_in_memory(image)) {
        return image;
    }
    vips::VImage out = new_picture_like(image);
    if (vips_image_write(image.get_image(), out.get_image()) != 0) {
        throw vips::VError();
    }
    // The picture in memory can be read in any order.
    out.remove(VIPS_META_SEQUENTIAL);
    return out;
}

}  // namespace quorvel::engine
