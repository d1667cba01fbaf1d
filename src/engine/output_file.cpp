#include "engine/output_file.h"

#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <stdio.h>  // renameat2
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quorvel::engine {

namespace fs = std::filesystem;

namespace {

std::error_code last_errno() {
    return {errno, std::generic_category()};
}

// Writes everything; returns the error of the failed write, if any.
std::error_code write_all(int fd, const Encoding& encoding) {
    std::size_t written = 0;
    while (written < encoding.size()) {
#if defined(_WIN32)
        const int n = ::_write(
            fd, encoding.data() + written,
            static_cast<unsigned>(std::min<std::size_t>(encoding.size() - written, INT_MAX)));
#else
        const ssize_t n = ::write(fd, encoding.data() + written, encoding.size() - written);
#endif
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_errno();
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

// Closes the file; returns the error of the close when there was none before.
std::error_code close_after(int fd, std::error_code error) {
#if defined(_WIN32)
    const int closed = ::_close(fd);
#else
    const int closed = ::close(fd);
#endif
    if (closed != 0 && !error) {
        return last_errno();
    }
    return error;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

[[noreturn]] void throw_write_error(const std::error_code& error, const fs::path& path) {
    throw std::runtime_error(error.message() + ": " + path.filename().string());
}

bool is_taken(const std::error_code& error) {
    return error == std::errc::file_exists;
}

// Calls `attempt` with the wanted name, and with the next free name each time the name turns
// out to be taken (another program may create it after it was chosen).
template <typename Attempt>
fs::path with_free_name(const fs::path& output_path, const OutputReselector& reselect,
                        Attempt attempt) {
    fs::path path = output_path;
    for (;;) {
        const std::error_code error = attempt(path);
        if (!error) {
            return path;
        }
        if (is_taken(error) && reselect) {
            fs::path next = reselect();
            if (next != path) {
                path = std::move(next);
                continue;
            }
        }
        throw_write_error(error, path);
    }
}

fs::path folder_of(const fs::path& output_path) {
    fs::path folder = output_path.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

#if defined(O_TMPFILE)
// The content goes into a file without a name first, which gets its name only once it is
// complete: a program that ends in the middle of the write (the window closed during a
// batch) leaves nothing, never a truncated picture under an output's name.
std::optional<fs::path> write_unnamed_then_link(const fs::path& output_path,
                                                const Encoding& encoding,
                                                const OutputReselector& reselect) {
    const int fd = ::open(folder_of(output_path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return std::nullopt;  // the file system cannot; a temporary name does it
        }
        throw_write_error(last_errno(), output_path);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (const std::error_code error = write_all(fd, encoding)) {
        throw std::runtime_error(error.message());
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    bool unsupported = false;
    fs::path written = with_free_name(output_path, reselect, [&](const fs::path& path) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return std::error_code();
        }
        const std::error_code error = last_errno();
        if (is_taken(error)) {
            return error;
        }
        // No /proc, or a file system without links: the temporary name reports any real
        // problem (such as a vanished folder) with its own message.
        unsupported = true;
        return std::error_code();
    });
    if (unsupported) {
        return std::nullopt;
    }
    return written;
}
#endif

// A hidden name in the output folder, short whatever the output's name, that neither an
// output nor a report can have. The folder is the output's own, so that naming the file
// later is a link or a move within one file system.
fs::path temporary_candidate(const fs::path& folder) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    constexpr char digits[] = "0123456789abcdef";
    std::string name = ".quorvel-";
    std::uint64_t value = random();
    for (int i = 0; i < 16; ++i, value >>= 4) {
        name += digits[value & 0xF];
    }
    return folder / (name + ".part");
}

// Creates the temporary exclusively and returns its descriptor.
int create_temporary(const fs::path& output_path, fs::path& temporary) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = temporary_candidate(folder_of(output_path));
#if defined(_WIN32)
        int fd = -1;
        ::_wsopen_s(&fd, temporary.c_str(),
                    _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE);
#else
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            throw_write_error(last_errno(), output_path);
        }
    }
    throw_write_error(std::make_error_code(std::errc::file_exists), output_path);
}

// Gives the complete temporary the name `path` unless that name is taken. `unsupported` is
// set when the file system can do that in no way but replacing.
std::error_code give_name(const fs::path& temporary, const fs::path& path, bool& unsupported) {
#if defined(_WIN32)
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    if (::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        return std::make_error_code(std::errc::file_exists);
    }
    return {static_cast<int>(error), std::system_category()};
#else
    if (::link(temporary.c_str(), path.c_str()) == 0) {
        ::unlink(temporary.c_str());
        return {};
    }
    const std::error_code error = last_errno();
    if (is_taken(error) || (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)) {
        return error;
    }
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    // File systems without hard links (FAT, some network shares) may still move without
    // replacing.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno == EEXIST) {
        return last_errno();
    }
#endif
    unsupported = true;
    return {};
#endif
}

// The last resort, for file systems that can neither link nor move without replacing: the
// file is created under its name, exclusively.
fs::path write_under_the_name(const fs::path& output_path, const Encoding& encoding,
                              const OutputReselector& reselect) {
    int fd = -1;
    const fs::path path = with_free_name(output_path, reselect, [&](const fs::path& candidate) {
#if defined(_WIN32)
        ::_wsopen_s(&fd, candidate.c_str(),
                    _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                    _S_IREAD | _S_IWRITE);
#else
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        return fd >= 0 ? std::error_code() : last_errno();
    });
    if (const std::error_code error = close_after(fd, write_all(fd, encoding))) {
        // A half-written output must not look like a finished one.
        remove_quietly(path);
        throw std::runtime_error(error.message());
    }
    return path;
}

}  // namespace

fs::path write_via_temporary_name(const fs::path& output_path, const Encoding& encoding,
                                  const OutputReselector& reselect) {
    fs::path temporary;
    const int fd = create_temporary(output_path, temporary);
    if (const std::error_code error = close_after(fd, write_all(fd, encoding))) {
        remove_quietly(temporary);
        throw std::runtime_error(error.message());
    }
    bool unsupported = false;
    fs::path written;
    try {
        written = with_free_name(output_path, reselect, [&](const fs::path& path) {
            return give_name(temporary, path, unsupported);
        });
    } catch (...) {
        remove_quietly(temporary);
        throw;
    }
    if (unsupported) {
        remove_quietly(temporary);
        return write_under_the_name(output_path, encoding, reselect);
    }
    return written;
}

fs::path write_new_file(const fs::path& output_path, const Encoding& encoding,
                        const OutputReselector& reselect) {
#if defined(O_TMPFILE)
    if (std::optional<fs::path> written =
            write_unnamed_then_link(output_path, encoding, reselect)) {
        return *written;
    }
#endif
    return write_via_temporary_name(output_path, encoding, reselect);
}

}  // namespace quorvel::engine
