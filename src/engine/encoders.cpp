#include "engine/encoders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include <glib.h>
#include <webp/mux.h>

#include "engine/decode.h"
#include "engine/image.h"

namespace quorvel::engine {

namespace fs = std::filesystem;

namespace {

// Personal metadata (camera serials, GPS, XMP, IPTC) never leaves the machine inside an
// output. The WebP saver of libvips 8.14 ignores `strip`, so the fields are removed from the
// image itself, which every saver honours.
vips::VImage without_metadata(const vips::VImage& image) {
    vips::VImage out = image.copy();
    char** fields = vips_image_get_fields(out.get_image());
    for (char** field = fields; *field; ++field) {
        const std::string_view name = *field;
        if (name == VIPS_META_EXIF_NAME || name == VIPS_META_XMP_NAME ||
            name == VIPS_META_IPTC_NAME || name == VIPS_META_ICC_NAME ||
            name == VIPS_META_PHOTOSHOP_NAME || name == VIPS_META_ORIENTATION ||
            name.starts_with("exif-") || name.starts_with("png-comment-") ||
            name == KEY_COLOUR_ALPHA_FIELD) {
            out.remove(*field);
        }
    }
    g_strfreev(fields);
    return out;
}

Encoding to_encoding(void* buffer, std::size_t size) {
    Encoding encoding(static_cast<unsigned char*>(buffer),
                      static_cast<unsigned char*>(buffer) + size);
    g_free(buffer);
    return encoding;
}

Encoding save_to_buffer(const vips::VImage& image, const char* suffix, vips::VOption* options) {
    void* buffer = nullptr;
    std::size_t size = 0;
    vips_error_clear();
    try {
        image.write_to_buffer(suffix, &buffer, &size, options->set("strip", true));
    } catch (const vips::VError& error) {
        throw std::runtime_error(vips_failure_message(error));
    }
    return to_encoding(buffer, size);
}

// libvips 8.14 writes an EXIF chunk into WebP files even when told to strip (it makes one up
// for the resolution), so the container is rewritten without EXIF and XMP.
Encoding strip_webp_metadata(Encoding encoding) {
    WebPData data{encoding.data(), encoding.size()};
    WebPMux* mux = WebPMuxCreate(&data, 0);
    if (mux == nullptr) {
        throw std::runtime_error("The WebP encoder produced an unreadable file.");
    }
    bool changed = WebPMuxDeleteChunk(mux, "EXIF") == WEBP_MUX_OK;
    changed = (WebPMuxDeleteChunk(mux, "XMP ") == WEBP_MUX_OK) || changed;
    changed = (WebPMuxDeleteChunk(mux, "ICCP") == WEBP_MUX_OK) || changed;
    if (!changed) {
        WebPMuxDelete(mux);
        return encoding;
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    const WebPMuxError error = WebPMuxAssemble(mux, &assembled);
    WebPMuxDelete(mux);
    if (error != WEBP_MUX_OK) {
        throw std::runtime_error("The WebP file could not be assembled.");
    }
    Encoding out(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    return out;
}

}  // namespace

vips::VImage prepare_for_jpeg(const vips::VImage& image) {
    vips::VImage picture = is_web_ready(image) ? image : to_web_colour(image);
    const bool key_colour_only = picture.get_typeof(KEY_COLOUR_ALPHA_FIELD) != 0;
    if (picture.has_alpha() && !key_colour_only) {
        picture = to_rgba(picture).flatten(
            vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
        return picture.cast(VIPS_FORMAT_UCHAR);
    }
    if (picture.has_alpha()) {
        // A transparent key colour has no say in a JPEG: its pixels keep their colour.
        picture = picture.extract_band(0, vips::VImage::option()->set("n", picture.bands() - 1));
    }
    if (picture.bands() < 3) {
        picture = picture.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    return picture;
}

Encoding encode_image_bytes(const vips::VImage& image, std::string_view output_format,
                            int quality) {
    if (output_format == "JPG") {
        return save_to_buffer(without_metadata(prepare_for_jpeg(image)), ".jpg",
                              vips::VImage::option()
                                  ->set("Q", quality)
                                  ->set("optimize_coding", true)
                                  ->set("interlace", true)
                                  ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON));
    }
    if (output_format == "PNG") {
        vips::VImage picture = is_web_ready(image) ? image : to_rgba(image);
        return save_to_buffer(without_metadata(picture), ".png",
                              vips::VImage::option()
                                  ->set("compression", 9)
                                  ->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL)
                                  ->set("interlace", false));
    }
    if (output_format == "WEBP") {
        vips::VImage picture = image;
        if (!is_web_ready(picture) || picture.bands() < 3) {
            picture = to_rgba(picture);
        }
        return strip_webp_metadata(save_to_buffer(
            without_metadata(picture), ".webp",
            vips::VImage::option()->set("Q", quality)->set("lossless", false)->set("effort", 6)));
    }
    throw std::runtime_error("Unsupported output format: " + std::string(output_format));
}

namespace {

// Writes everything; returns 0 or the error number of the failed write.
int write_all(int fd, const Encoding& encoding) {
    std::size_t written = 0;
    while (written < encoding.size()) {
        const ssize_t n = ::write(fd, encoding.data() + written, encoding.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

[[noreturn]] void throw_write_error(int error_number, const fs::path& path) {
    throw std::runtime_error(std::generic_category().message(error_number) + ": " +
                             path.filename().string());
}

// Calls `attempt` with the wanted name, and with the next free name each time the name turns
// out to be taken (another program may create it after it was chosen).
template <typename Attempt>
fs::path with_free_name(const fs::path& output_path, const OutputReselector& reselect,
                        Attempt attempt) {
    fs::path path = output_path;
    for (;;) {
        const int error_number = attempt(path);
        if (error_number == 0) {
            return path;
        }
        if (error_number == EEXIST && reselect) {
            fs::path next = reselect();
            if (next != path) {
                path = std::move(next);
                continue;
            }
        }
        throw_write_error(error_number, path);
    }
}

#if defined(O_TMPFILE)
// The content goes into a file without a name first, which gets its name only once it is
// complete: a program that ends in the middle of the write (the window closed during a
// batch) leaves nothing, never a truncated picture under an output's name.
std::optional<fs::path> write_unnamed_then_link(const fs::path& output_path,
                                                const Encoding& encoding,
                                                const OutputReselector& reselect) {
    fs::path folder = output_path.parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return std::nullopt;  // the file system cannot; write under the name directly
        }
        throw_write_error(errno, output_path);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (const int error_number = write_all(fd, encoding); error_number != 0) {
        throw std::runtime_error(std::generic_category().message(error_number));
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    bool unsupported = false;
    fs::path written = with_free_name(output_path, reselect, [&](const fs::path& path) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return 0;
        }
        const int error_number = errno;
        if (error_number == EEXIST) {
            return error_number;
        }
        // No /proc, or a file system without links: the plain write below reports any real
        // problem (such as a vanished folder) with its own message.
        unsupported = true;
        return 0;
    });
    if (unsupported) {
        return std::nullopt;
    }
    return written;
}
#endif

fs::path write_under_the_name(const fs::path& output_path, const Encoding& encoding,
                              const OutputReselector& reselect) {
    int fd = -1;
    const fs::path path = with_free_name(output_path, reselect, [&](const fs::path& candidate) {
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0 ? 0 : errno;
    });
    int error_number = write_all(fd, encoding);
    if (::close(fd) != 0 && error_number == 0) {
        error_number = errno;
    }
    if (error_number != 0) {
        // A half-written output must not look like a finished one.
        ::unlink(path.c_str());
        throw std::runtime_error(std::generic_category().message(error_number));
    }
    return path;
}

}  // namespace

fs::path write_new_file(const fs::path& output_path, const Encoding& encoding,
                        const OutputReselector& reselect) {
#if defined(O_TMPFILE)
    if (std::optional<fs::path> written =
            write_unnamed_then_link(output_path, encoding, reselect)) {
        return *written;
    }
#endif
    return write_under_the_name(output_path, encoding, reselect);
}

fs::path save_standard_image(const vips::VImage& image, const fs::path& output_path,
                             std::string_view output_format, int quality,
                             const OutputReselector& reselect) {
    const Encoding encoding = encode_image_bytes(image, output_format, quality);
    return write_new_file(output_path, encoding, reselect);
}

}  // namespace quorvel::engine
