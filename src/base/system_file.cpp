/*
 * Opens, reads, writes, locks and deletes files through the system's own calls, mostly with one
 * Windows and one POSIX body per function. The functions that open a file report failure by
 * returning a FileDescriptor that holds -1 and leaving the reason in errno, so a caller has to
 * fetch it with last_system_error() before another call overwrites it. Their Windows bodies
 * translate the Win32 code into errno first. Once a handle is wrapped in a descriptor, the
 * descriptor owns it, and later Win32 calls only borrow it. A passing file that is to stay needs
 * create_passing_file, then keep_when_closed, and only then the close.
 */
#include "base/system_file.h"

#if defined(_WIN32)
#include <windows.h>

#include <io.h>
#include <sys/stat.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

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
    // Without this test, assigning an object to itself would close its descriptor and then go on
    // holding the closed number.
    if (this != &other) {
        if (fd_ >= 0) {
            close_descriptor(fd_);
        }
        // The source is left with -1, so exactly one object closes the descriptor.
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
    // The number is given up before the close, whatever its result. The system may hand the same
    // number to another file at once, and a second close from the destructor would then hit that
    // file. Closing an object that is not open succeeds.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && close_descriptor(fd) != 0) {
        return last_system_error();
    }
    return {};
}

std::error_code last_system_error() {
    // errno values belong to the generic category, which lets callers compare the result with
    // std::errc on every system.
    return {errno, std::generic_category()};
}

#if defined(_WIN32)
namespace {

// The errno value that the C runtime would give for a failed CreateFileW.
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_ACCESS_DENIED:
        // A file that somebody else holds open without sharing, or has locked, reads as a plain
        // refusal: callers cannot tell these cases apart by the code.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            return EINVAL;
        // Any code not listed becomes a general input/output error, so a failure never turns into
        // 0, which would mean success.
        default:
            return EIO;
    }
}

}  // namespace
#endif

FileDescriptor open_file(const std::filesystem::path& path, int flags, [[maybe_unused]] int mode) {
#if defined(_WIN32)
    // As a file is shared on POSIX systems: while it is open here, others may read, write,
    // rename and remove it, so that a reader never keeps a writer from replacing the file.
    const int access_mode = flags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
    // _O_RDONLY is 0 and cannot be tested as a bit, so reading is what remains when neither of the
    // other two modes matches.
    const DWORD access = access_mode == _O_WRONLY ? GENERIC_WRITE
                         : access_mode == _O_RDWR ? GENERIC_READ | GENERIC_WRITE
                                                  : GENERIC_READ;
    const bool create = (flags & _O_CREAT) != 0;
    const bool truncate = (flags & _O_TRUNC) != 0;
    // The order of the tests matters: exclusive creation wins over truncation, and each later case
    // relies on the earlier ones having failed. For example, _O_CREAT with _O_TRUNC gives
    // CREATE_ALWAYS, which empties an existing file, while _O_CREAT alone gives OPEN_ALWAYS, which
    // keeps its content.
    const DWORD disposition = create && (flags & _O_EXCL) != 0 ? CREATE_NEW
                              : create && truncate             ? CREATE_ALWAYS
                              : create                         ? OPEN_ALWAYS
                              : truncate                       ? TRUNCATE_EXISTING
                                                               : OPEN_EXISTING;
    const HANDLE handle =
        ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(::GetLastError());
        return FileDescriptor();
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle),
                                     access_mode | (flags & _O_APPEND) | _O_BINARY);
    // The descriptor takes over the handle only on success; until then the handle has to be closed
    // here or it would leak.
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return FileDescriptor(fd);
#else
    // O_CLOEXEC goes into the open itself, so there is no moment in which another thread could
    // start a program that inherits the descriptor. A failed open returns -1, which makes the
    // object not open.
    return FileDescriptor(::open(path.c_str(), flags | O_CLOEXEC, mode));
#endif
}

std::error_code write_all(const FileDescriptor& file, std::span<const unsigned char> bytes) {
    std::size_t written = 0;
    // One call may take only part of the bytes: if 6 of 10 are written, the next call starts at
    // byte 6 with 4 left. An empty span makes no call and succeeds.
    while (written < bytes.size()) {
#if defined(_WIN32)
        // _write takes an unsigned count but returns an int, so a single call is limited to what
        // the int can report.
        const int n =
            ::_write(file.get(), bytes.data() + written,
                     static_cast<unsigned>(std::min<std::size_t>(bytes.size() - written, INT_MAX)));
#else
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
#endif
        if (n < 0) {
            // A signal arrived before anything was written, so the same piece is simply tried
            // again.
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
    // Counts up as pieces arrive, so after an error it still tells how many bytes at the front of
    // the buffer are filled.
    got = 0;
    while (got < into.size()) {
#if defined(_WIN32)
        // ReadFile at an offset, as pread: the handle is the descriptor's own.
        const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.get()));
        const std::uint64_t at = offset + got;
        OVERLAPPED position{};
        // The 64-bit offset is split into two halves. At 5 GiB, 0x140000000, the low half is
        // 0x40000000 and the high half is 1.
        position.Offset = static_cast<DWORD>(at & 0xFFFFFFFFU);
        position.OffsetHigh = static_cast<DWORD>(at >> 32U);
        DWORD n = 0;
        // The count of one ReadFile is 32 bits wide; larger requests are served in pieces of at
        // most 1 GiB by the loop.
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(into.size() - got, 1U << 30U));
        if (handle == INVALID_HANDLE_VALUE ||
            ::ReadFile(handle, into.data() + got, wanted, &n, &position) == 0) {
            // Reading at or past the end with an explicit offset is reported as an error, where
            // pread returns 0. Both end the loop with success and a short count.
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
        // The text is appended, never cleared, so what the caller had in it stays, and so do the
        // pieces read before an error.
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<FileStatus> file_status(const FileDescriptor& file) {
#if defined(_WIN32)
    // The 64-bit variant keeps sizes of 2 GiB and more intact.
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

std::filesystem::file_time_type last_write_time(const std::filesystem::path& path,
                                                std::error_code& error) {
#if defined(_WIN32)
    error.clear();
    // Asking for the attributes alone needs no right to read the content, and the backup flag is
    // what lets a folder be opened as well.
    const HANDLE handle = ::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILETIME written{};
    if (handle == INVALID_HANDLE_VALUE || ::GetFileTime(handle, nullptr, nullptr, &written) == 0) {
        // The error is taken before CloseHandle, which could replace it.
        error = {static_cast<int>(::GetLastError()), std::system_category()};
        if (handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle);
        }
        return std::filesystem::file_time_type::min();
    }
    ::CloseHandle(handle);
    // Tenths of microseconds since 1601, of which those up to 1970 come first.
    constexpr std::int64_t UNIX_EPOCH = 116444736000000000;
    // The halves are joined unsigned so that the shift is well defined. A value of
    // 116444736010000000 leaves 10000000 ticks after the subtraction below, which is one second
    // after the start of 1970.
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(written.dwHighDateTime) << 32U) | written.dwLowDateTime);
    const std::chrono::sys_time<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>
        since_1970(
            std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(ticks - UNIX_EPOCH));
    return std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(
        std::chrono::file_clock::from_sys(since_1970));
#else
    return std::filesystem::last_write_time(path, error);
#endif
}

std::error_code flush_to_disk(const FileDescriptor& file) {
#if defined(_WIN32)
    return ::_commit(file.get()) == 0 ? std::error_code() : last_system_error();
#else
    return ::fsync(file.get()) == 0 ? std::error_code() : last_system_error();
#endif
}

FileDescriptor duplicate(const FileDescriptor& file) {
#if defined(_WIN32)
    return FileDescriptor(::_dup(file.get()));
#else
    // A plain dup would clear the close-on-exec flag and let other programs inherit the copy. The
    // 0 is the lowest number the copy may get. Both descriptors share one file position.
    return FileDescriptor(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
#endif
}

#if defined(_WIN32)

namespace {

bool set_delete_when_closed(HANDLE handle, bool remove) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = remove ? TRUE : FALSE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

}  // namespace

FileDescriptor create_passing_file(const std::filesystem::path& path) {
    // The DELETE right is required for setting the mark that removes the file on closing; write
    // access alone would not do.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errno_of(::GetLastError());
        return FileDescriptor();
    }
    if (!set_delete_when_closed(handle, true)) {
        errno = errno_of(::GetLastError());
        ::CloseHandle(handle);
        std::error_code ignored;
        // The mark was not set, so closing leaves the file behind and it has to be removed by
        // name.
        std::filesystem::remove(path, ignored);
        return FileDescriptor();
    }
    const int fd =
        ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);  // and the file goes with it
        errno = EMFILE;
    }
    return FileDescriptor(fd);
}

std::error_code keep_when_closed(const FileDescriptor& file) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.get()));
    // The mark belongs to the file, so taking it off through this handle is enough. It must happen
    // before the last descriptor is closed, since the file goes at that moment.
    if (handle == INVALID_HANDLE_VALUE || !set_delete_when_closed(handle, false)) {
        return {errno_of(::GetLastError()), std::generic_category()};
    }
    return {};
}

bool remove_if_unused(const std::filesystem::path& path) {
    // Opened to be removed and shared with nobody: refused while anyone has it open.
    const HANDLE handle = ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    bool removed = false;
    // The flag above opens a link itself instead of its target, so these attributes describe what
    // the path names. They are read from the open handle, and the same handle does the removing,
    // so the object checked is the object removed.
    if (::GetFileInformationByHandle(handle, &information) != 0 &&
        (information.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        // This only marks the file; it disappears when the handle is closed below.
        removed = ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                               sizeof disposition) != 0;
    }
    ::CloseHandle(handle);
    return removed;
}

#else

std::error_code try_lock(const FileDescriptor& file) {
    // Only an interrupted call is repeated. A lock held elsewhere gives EWOULDBLOCK, which is
    // returned at once.
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return last_system_error();
        }
    }
    return {};
}

bool names_open_file(const std::filesystem::path& path, const FileDescriptor& file) {
    struct stat named = {};
    struct stat open = {};
    // lstat does not follow links, so a symbolic link shows its own inode and does not match.
    // Inode numbers are unique only within one device, hence both are compared. If either call
    // fails, for instance because the path is gone, the answer is false.
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(file.get(), &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

#endif

}  // namespace quorvel::base
