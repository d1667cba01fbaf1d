#include "engine/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quorvel::engine {

namespace fs = std::filesystem;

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

}  // namespace quorvel::engine
