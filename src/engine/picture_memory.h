#pragma once

// The pixel buffers of whole pictures in memory. A fresh buffer of many megabytes comes
// straight from the system and costs a page fault for every 4 KB the first time it is written:
// about 9,000 for a 12-megapixel photo. A thread that converts one picture after another
// keeps its buffers instead and hands them to its next pictures.

#include <cstddef>
#include <memory>

#include <vips/vips8>

namespace quorvel::engine {

// Twice a 12-megapixel RGB photo, so that a phone photo decoded at full size is kept.
inline constexpr std::size_t KEPT_BUFFER_BYTES_MOST = std::size_t{72} << 20;
// What one thread keeps at most, in all.
inline constexpr std::size_t KEPT_BYTES_MOST = std::size_t{128} << 20;

// While it lives, the picture buffers that this thread allocates are kept when their pictures
// are freed (whichever thread frees them) and reused for this thread's next pictures. It
// keeps at most a few buffers, none larger than KEPT_BUFFER_BYTES_MOST, together at most
// `most_bytes`, and gives them all back to the system when it ends; a buffer still in use then
// goes back when its picture is freed.
class PictureMemoryReuse {
  public:
    explicit PictureMemoryReuse(std::size_t most_bytes = KEPT_BYTES_MOST);
    ~PictureMemoryReuse();
    PictureMemoryReuse(const PictureMemoryReuse&) = delete;
    PictureMemoryReuse& operator=(const PictureMemoryReuse&) = delete;

    // Gives the buffers kept so far back to the system, for a thread that has nothing to do.
    void release_kept() const;
    // The bytes of the buffers kept now, waiting for a picture.
    std::size_t kept_bytes() const;

    class Buffers;

  private:
    std::shared_ptr<Buffers> buffers_;
    const std::shared_ptr<Buffers>* previous_;  // of the one alive before it on this thread
};

// A new picture in memory with the size, bands, format and fields of `like`, allocated whole
// (from this thread's kept buffers where it has them), so that a picture too large for the
// memory left fails with its own message. Its pixels are not set.
vips::VImage new_picture_like(const vips::VImage& like);

// True for a picture whose pixels are all in one buffer in memory.
bool is_in_memory(const vips::VImage& image);

// `image` computed (on libvips' threads) into a new picture in memory; a picture in memory
// already is handed back as it is.
vips::VImage copy_to_memory(const vips::VImage& image);

}  // namespace quorvel::engine
