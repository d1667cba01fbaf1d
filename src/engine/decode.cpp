#include "engine/decode.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <glib.h>
#include <zlib.h>

#include "engine/load_shrink.h"

namespace quorvel::engine {

namespace {

constexpr std::string_view UNSUPPORTED_MESSAGE =
    "This file is not a supported image (JPEG, PNG or WebP).";
constexpr std::string_view DAMAGED_PNG_MESSAGE = "The PNG file is damaged or truncated.";

[[noreturn]] void throw_system_error(int error_number) {
    throw std::runtime_error(std::generic_category().message(error_number));
}

// The whole file, in a buffer that libvips can own.
struct FileBytes {
    void* data = nullptr;
    std::size_t size = 0;
};

FileBytes read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw_system_error(errno);
    }
    std::size_t capacity = 1 << 20;
    auto* data = static_cast<char*>(g_malloc(capacity));
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            capacity *= 2;
            data = static_cast<char*>(g_realloc(data, capacity));
        }
        const ssize_t got = ::read(fd, data + size, capacity - size);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error_number = errno;
            g_free(data);
            ::close(fd);
            throw_system_error(error_number);
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return FileBytes{data, size};
}

std::uint32_t read_be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

struct PngFacts {
    bool key_colour = false;  // a tRNS chunk on a grey or RGB picture
};

// True when the image data of the IDAT chunks (however many arrived) forms a complete zlib
// stream.
bool idat_stream_is_complete(
    const std::vector<std::pair<const unsigned char*, std::size_t>>& idat) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    std::vector<unsigned char> sink(1 << 16);
    int status = Z_OK;
    for (const auto& [data, length] : idat) {
        stream.next_in = const_cast<unsigned char*>(data);
        stream.avail_in = static_cast<uInt>(length);
        while (stream.avail_in > 0 && status == Z_OK) {
            stream.next_out = sink.data();
            stream.avail_out = static_cast<uInt>(sink.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status == Z_BUF_ERROR) {
                status = Z_OK;
            }
        }
        if (status != Z_OK) {
            break;
        }
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END;
}

// libpng allocates a chunk's declared length before it notices that the file is far
// shorter, so a 57-byte file can cost a gigabyte: such a claim is refused here. And libvips
// 8.14, decoding on several threads, does not always notice a file that ends early; then it
// writes a picture whose lower part is grey. A file that ends before its IEND chunk is
// therefore accepted only when its image data is complete, and image data split by other
// chunks (which libpng refuses, but not always in time) is refused here.
PngFacts check_png_chunks(const unsigned char* data, std::size_t size) {
    constexpr std::size_t largest_plausible_shortfall = 8u << 20;
    PngFacts facts;
    std::size_t offset = 8;
    int colour_type = -1;
    bool complete = false;
    bool idat_ended = false;
    std::vector<std::pair<const unsigned char*, std::size_t>> idat;
    while (offset + 8 <= size) {
        const std::uint32_t length = read_be32(data + offset);
        const std::string_view type(reinterpret_cast<const char*>(data + offset + 4), 4);
        const std::size_t available = size - offset - 8;
        if (length > 0x7FFFFFFFu ||
            (length > available && length - available > largest_plausible_shortfall)) {
            throw std::runtime_error(std::string(DAMAGED_PNG_MESSAGE));
        }
        if (type == "IDAT") {
            if (idat_ended) {
                throw std::runtime_error(std::string(DAMAGED_PNG_MESSAGE));
            }
            idat.emplace_back(data + offset + 8, std::min<std::size_t>(length, available));
        } else if (!idat.empty()) {
            idat_ended = true;  // image data must come in one run of IDAT chunks
        }
        if (length + std::size_t{4} > available) {
            break;  // the file ends inside this chunk
        }
        if (type == "IHDR" && length >= 13) {
            colour_type = data[offset + 8 + 9];
        } else if (type == "tRNS" && (colour_type == 0 || colour_type == 2)) {
            facts.key_colour = true;
        } else if (type == "IEND") {
            complete = true;
            break;
        }
        offset += std::size_t{12} + length;
    }
    if (!complete && !idat_stream_is_complete(idat)) {
        throw std::runtime_error(std::string(DAMAGED_PNG_MESSAGE));
    }
    return facts;
}

enum class Loader { Jpeg, Png, Webp };

Loader sniff_loader(const FileBytes& bytes) {
    if (bytes.size == 0) {
        throw std::runtime_error("The file is empty.");
    }
    const char* name = vips_foreign_find_load_buffer(bytes.data, bytes.size);
    vips_error_clear();
    const std::string_view loader = name ? name : "";
    if (loader == "VipsForeignLoadJpegBuffer") {
        return Loader::Jpeg;
    }
    if (loader == "VipsForeignLoadPngBuffer") {
        return Loader::Png;
    }
    if (loader == "VipsForeignLoadWebpBuffer") {
        return Loader::Webp;
    }
    throw std::runtime_error(std::string(UNSUPPORTED_MESSAGE));
}

vips::VImage load(Loader loader, VipsBlob* blob, vips::VOption* options) {
    options->set("fail_on", VIPS_FAIL_ON_ERROR);
    switch (loader) {
        case Loader::Jpeg:
            return vips::VImage::jpegload_buffer(blob, options);
        case Loader::Png:
            return vips::VImage::pngload_buffer(blob, options);
        case Loader::Webp:
            return vips::VImage::webpload_buffer(blob, options);
    }
    throw std::logic_error("unknown loader");
}

// Decodes the pixels on this thread, before anything else asks for them. libvips 8.14 starts
// a lazy load on whichever worker thread first needs a pixel, and when two threads race for
// a file that turns out to be damaged, one of them can go on as if it had loaded: a broken
// JPEG then comes out as a grey picture. Starting the load here reports its failure for sure.
void decode_now(const vips::VImage& image) {
    VipsRegion* region = vips_region_new(image.get_image());
    if (region == nullptr) {
        throw vips::VError();
    }
    VipsRect first_pixel{0, 0, 1, 1};
    const int status = vips_region_prepare(region, &first_pixel);
    g_object_unref(region);
    if (status != 0) {
        throw vips::VError();
    }
}

int orientation_of(const vips::VImage& image) {
    if (image.get_typeof(VIPS_META_ORIENTATION) == 0) {
        return 1;
    }
    return image.get_int(VIPS_META_ORIENTATION);
}

}  // namespace

namespace {
DecodedImage decode_upright_image(FileBytes bytes, const DecodeOptions& options);
}  // namespace

std::string vips_failure_message(const vips::VError& error) {
    std::string_view message = error.what();
    const auto end = message.find('\n');
    message = message.substr(0, end);
    while (!message.empty() && (message.back() == ' ' || message.back() == '\r')) {
        message.remove_suffix(1);
    }
    if (message.empty()) {
        return "The image could not be read.";
    }
    return std::string(message);
}

DecodedImage load_upright_image(const std::filesystem::path& input_path,
                                const DecodeOptions& options) {
    return decode_upright_image(read_whole_file(input_path), options);
}

DecodedImage decode_upright_image(std::span<const unsigned char> content,
                                  const DecodeOptions& options) {
    FileBytes bytes{g_malloc(std::max<std::size_t>(1, content.size())), content.size()};
    std::copy(content.begin(), content.end(), static_cast<unsigned char*>(bytes.data));
    return decode_upright_image(bytes, options);
}

namespace {

DecodedImage decode_upright_image(FileBytes bytes, const DecodeOptions& options) {
    // The blob owns the bytes from here on and frees them with the last image that uses them.
    VipsBlob* blob =
        vips_blob_new(reinterpret_cast<VipsCallbackFn>(vips_area_free_cb), bytes.data, bytes.size);
    struct BlobRef {
        VipsBlob* blob;
        ~BlobRef() { vips_area_unref(VIPS_AREA(blob)); }
    } blob_ref{blob};

    const Loader loader = sniff_loader(bytes);
    PngFacts png;
    if (loader == Loader::Png) {
        png = check_png_chunks(static_cast<const unsigned char*>(bytes.data), bytes.size);
    }

    try {
        vips_error_clear();
        // Opening reads the header only; no pixel is decoded yet.
        vips::VImage image = load(loader, blob, vips::VImage::option());
        const std::int64_t pixels = std::int64_t{image.width()} * image.height();
        if (pixels > MAX_INPUT_PIXELS) {
            throw std::runtime_error(
                "The image is too large to convert: " + std::to_string(image.width()) + " x " +
                std::to_string(image.height()) +
                " pixels is more than the limit of 200 megapixels.");
        }
        const int orientation = orientation_of(image);
        const bool swaps = orientation >= 5 && orientation <= 8;
        const int upright_width = swaps ? image.height() : image.width();
        const int upright_height = swaps ? image.width() : image.height();

        const LoadShrink shrink =
            choose_load_shrink(loader == Loader::Jpeg   ? LoadFormat::Jpeg
                               : loader == Loader::Webp ? LoadFormat::Webp
                                                        : LoadFormat::Png,
                               image.width(), image.height(), upright_width, upright_height,
                               options.box_width, options.box_height);
        if (shrink.jpeg_shrink > 1) {
            image = load(loader, blob, vips::VImage::option()->set("shrink", shrink.jpeg_shrink));
        } else if (shrink.webp_scale < 1.0) {
            image = load(loader, blob, vips::VImage::option()->set("scale", shrink.webp_scale));
        }

        decode_now(image);

        if (orientation >= 2 && orientation <= 8) {
            image = image.autorot();
        } else if (image.get_typeof(VIPS_META_ORIENTATION) != 0) {
            image = image.copy();
            image.remove(VIPS_META_ORIENTATION);
        }
        if (png.key_colour && image.has_alpha()) {
            image = image.copy();
            image.set(KEY_COLOUR_ALPHA_FIELD, 1);
        }
        return DecodedImage{image, upright_width, upright_height};
    } catch (const vips::VError& error) {
        throw std::runtime_error(vips_failure_message(error));
    }
}

}  // namespace

}  // namespace quorvel::engine
