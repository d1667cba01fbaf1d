#pragma once

// The system's calls on open files, in one place: a descriptor that closes itself, and reads
// and writes that go on after an interrupted or partial call. Flags are those of <fcntl.h>.

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>

namespace quorvel::base {

// An open file, closed when the object goes.
class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    // Closes without a word: what was only read has nothing to lose.
    ~FileDescriptor();

    bool is_open() const { return fd_ >= 0; }
    int get() const { return fd_; }

    // Closes now. A written file has to be closed this way: the close may be the first to
    // report that the data did not reach the disk.
    std::error_code close();

  private:
    int fd_ = -1;
};

// The error of the system call that failed last on this thread (errno).
std::error_code last_system_error();

// Opens `path` with `flags`, never handing the descriptor on to other programs; not open
// when the system refuses, with last_system_error() saying why. On Windows the file is
// binary, `mode` is read and write, and others may rename or remove the file while it is
// open, as on POSIX systems.
FileDescriptor open_file(const std::filesystem::path& path, int flags, int mode = 0666);

// Flags for reading a file that never wait for a writer, as a FIFO's reader would (Windows
// has no such files among its paths).
#if defined(_WIN32)
inline constexpr int READ_WITHOUT_WAITING = _O_RDONLY;
#else
inline constexpr int READ_WITHOUT_WAITING = O_RDONLY | O_NONBLOCK;
#endif

// Writes all the bytes.
std::error_code write_all(const FileDescriptor& file, std::span<const unsigned char> bytes);

// Reads up to `into.size()` bytes from `offset` into `into`, and sets `got` to how many were
// read: fewer only at the end of the file.
std::error_code read_at(const FileDescriptor& file, std::span<unsigned char> into,
                        std::uint64_t offset, std::size_t& got);

// Appends everything from the current position to the end of the file.
std::error_code read_to_end(const FileDescriptor& file, std::string& bytes);

struct FileStatus {
    bool regular = false;  // neither a folder, a FIFO nor a device
    std::int64_t size = 0;
};
std::optional<FileStatus> file_status(const FileDescriptor& file);

// When the file at `path` (the file a link leads to) was last written, as precisely as the file
// system keeps it: the standard library's own call reads it only to the second on Windows,
// where two writes within a second would look like one.
std::filesystem::file_time_type last_write_time(const std::filesystem::path& path,
                                                std::error_code& error);

// Waits until the file's content is on the disk.
std::error_code flush_to_disk(const FileDescriptor& file);

// A second descriptor of the same opening, which keeps the opening's lock (on Windows, the
// file open) while the first is closed.
FileDescriptor duplicate(const FileDescriptor& file);

#if defined(_WIN32)
// Creates `path` for writing, exclusively, as a file that goes again when its last descriptor
// is closed, also when the program ends abruptly, unless keep_when_closed is called first:
// Windows' counterpart of a file made without a name. It is marked so just after it is
// created: a program ended in between leaves it, empty. Not open on failure, with
// last_system_error() saying why.
FileDescriptor create_passing_file(const std::filesystem::path& path);

// Keeps the file that create_passing_file made (through any descriptor of it) once closed.
std::error_code keep_when_closed(const FileDescriptor& file);

// Removes the regular file `path` (not a folder, nor a link) unless anyone has it open, in
// one step: Windows' counterpart of taking the lock of a file nobody holds. True when removed.
bool remove_if_unused(const std::filesystem::path& path);
#else
// Takes the system's advisory lock on the file without waiting. The lock belongs to this
// opening of the file, not to the program: another opening (in this program or another) cannot
// take it, and it goes when the last descriptor of the opening is closed, also when the
// program is killed. Fails with EWOULDBLOCK when another opening holds it, and with the
// system's error where the file system has no such locks.
std::error_code try_lock(const FileDescriptor& file);

// True when `path` names the very file that is open as `file`: not removed, not replaced, and
// not a symbolic link to it.
bool names_open_file(const std::filesystem::path& path, const FileDescriptor& file);
#endif

}  // namespace quorvel::base
