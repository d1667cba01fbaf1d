#include "base/system_file.h"

#if defined(_WIN32)
#include <windows.h>

#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>

namespace quorvel::base {

namespace {

int close_descriptor(int fd) {
#if defined(_WIN32)
    return ::_close(fd);
#else
    return ::close(fd);
#endif
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            close_descriptor(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) {
        close_descriptor(fd_);
    }
}

std::error_code FileDescriptor::close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && close_descriptor(fd) != 0) {
        return last_system_error();
    }
    return {};
}

std::error_code last_system_error() {
    return {errno, std::generic_category()};
}

FileDescriptor open_file(const std::filesystem::path& path, int flags, [[maybe_unused]] int mode) {
#if defined(_WIN32)
    int fd = -1;
    ::_wsopen_s(&fd, path.c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                _S_IREAD | _S_IWRITE);
    return FileDescriptor(fd);
#else
    return FileDescriptor(::open(path.c_str(), flags | O_CLOEXEC, mode));
#endif
}

std::error_code write_all(const FileDescriptor& file, std::span<const unsigned char> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
#if defined(_WIN32)
        const int n =
            ::_write(file.get(), bytes.data() + written,
                     static_cast<unsigned>(std::min<std::size_t>(bytes.size() - written, INT_MAX)));
#else
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
#endif
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_system_error();
        }
        written += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code read_at(const FileDescriptor& file, std::span<unsigned char> into,
                        std::uint64_t offset, std::size_t& got) {
    got = 0;
    while (got < into.size()) {
#if defined(_WIN32)
        // ReadFile at an offset, as pread: the handle is the descriptor's own.
        const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.get()));
        const std::uint64_t at = offset + got;
        OVERLAPPED position{};
        position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFU);
        position.OffsetHigh = static_cast<DWORD>(at >> 32U);
        DWORD n = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(into.size() - got, 1U << 30U));
        if (handle == INVALID_HANDLE_VALUE ||
            ::ReadFile(handle, into.data() + got, wanted, &n, &position) == 0) {
            if (::GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            return {EIO, std::generic_category()};
        }
#else
        const ssize_t n = ::pread(file.get(), into.data() + got, into.size() - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_system_error();
        }
#endif
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code read_to_end(const FileDescriptor& file, std::string& bytes) {
    char buffer[1 << 16];
    for (;;) {
#if defined(_WIN32)
        const int got = ::_read(file.get(), buffer, sizeof buffer);
#else
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
#endif
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return last_system_error();
        }
        if (got == 0) {
            return {};
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<FileStatus> file_status(const FileDescriptor& file) {
#if defined(_WIN32)
    struct _stat64 status = {};
    if (::_fstat64(file.get(), &status) != 0) {
        return std::nullopt;
    }
    return FileStatus{(status.st_mode & _S_IFMT) == _S_IFREG,
                      static_cast<std::int64_t>(status.st_size)};
#else
    struct stat status = {};
    if (::fstat(file.get(), &status) != 0) {
        return std::nullopt;
    }
    return FileStatus{S_ISREG(status.st_mode), static_cast<std::int64_t>(status.st_size)};
#endif
}

std::error_code flush_to_disk(const FileDescriptor& file) {
#if defined(_WIN32)
    return ::_commit(file.get()) == 0 ? std::error_code() : last_system_error();
#else
    return ::fsync(file.get()) == 0 ? std::error_code() : last_system_error();
#endif
}

#if !defined(_WIN32)

std::error_code try_lock(const FileDescriptor& file) {
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return last_system_error();
        }
    }
    return {};
}

FileDescriptor duplicate(const FileDescriptor& file) {
    return FileDescriptor(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
}

bool names_open_file(const std::filesystem::path& path, const FileDescriptor& file) {
    struct stat named = {};
    struct stat open = {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(file.get(), &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

#endif

}  // namespace quorvel::base
