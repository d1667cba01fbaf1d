#include "engine/output_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdio.h>  // renameat2
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "base/system_file.h"
#include "base/text.h"

namespace quorvel::engine {

namespace fs = std::filesystem;

namespace {

using base::last_system_error;

// Writes everything and closes the file; returns the error of the write, else of the close.
std::error_code write_and_close(base::FileDescriptor& file, const Encoding& encoding) {
    const std::error_code written = base::write_all(file, encoding);
    const std::error_code closed = file.close();
    return written ? written : closed;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

[[noreturn]] void throw_write_error(const std::error_code& error, const fs::path& path) {
    throw std::runtime_error(error.message() + ": " + base::path_to_utf8(path.filename()));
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
    const base::FileDescriptor file = base::open_file(folder_of(output_path), O_TMPFILE | O_WRONLY);
    if (!file.is_open()) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            return std::nullopt;  // the file system cannot; a temporary name does it
        }
        throw_write_error(last_system_error(), output_path);
    }
    if (const std::error_code error = base::write_all(file, encoding)) {
        throw std::runtime_error(error.message());
    }
    const std::string self = "/proc/self/fd/" + std::to_string(file.get());
    bool unsupported = false;
    fs::path written = with_free_name(output_path, reselect, [&](const fs::path& path) {
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return std::error_code();
        }
        const std::error_code error = last_system_error();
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
constexpr std::string_view TEMPORARY_PREFIX = ".quorvel-";
constexpr std::string_view TEMPORARY_SUFFIX = ".part";
constexpr std::size_t TEMPORARY_DIGITS = 16;
constexpr char HEX_DIGITS[] = "0123456789abcdef";

fs::path temporary_candidate(const fs::path& folder) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::string name(TEMPORARY_PREFIX);
    std::uint64_t value = random();
    for (std::size_t i = 0; i < TEMPORARY_DIGITS; ++i, value >>= 4) {
        name += HEX_DIGITS[value & 0xF];
    }
    return folder / (name + std::string(TEMPORARY_SUFFIX));
}

bool is_temporary_name(const fs::path& file_name) {
    // Compared as ASCII, which every temporary's name is, whatever the system's characters.
    std::string name;
    for (const auto c : file_name.native()) {
        if (static_cast<std::uint32_t>(c) > 0x7F) {
            return false;
        }
        name.push_back(static_cast<char>(c));
    }
    if (name.size() != TEMPORARY_PREFIX.size() + TEMPORARY_DIGITS + TEMPORARY_SUFFIX.size() ||
        !name.starts_with(TEMPORARY_PREFIX) || !name.ends_with(TEMPORARY_SUFFIX)) {
        return false;
    }
    const std::string_view digits =
        std::string_view(name).substr(TEMPORARY_PREFIX.size(), TEMPORARY_DIGITS);
    return digits.find_first_not_of(HEX_DIGITS) == std::string_view::npos;
}

// A file of that name, created for writing unless the name is taken.
base::FileDescriptor create_exclusively(const fs::path& path) {
    return base::open_file(path, O_WRONLY | O_CREAT | O_EXCL);
}

// The same for a temporary; on Windows it goes again if the program ends before it is named.
base::FileDescriptor create_temporary_exclusively(const fs::path& path) {
#if defined(_WIN32)
    return base::create_passing_file(path);
#else
    return create_exclusively(path);
#endif
}

// Creates the temporary exclusively and returns it. `held` is a second descriptor that keeps
// the temporary locked (on Windows, open) after the written one is closed: a batch that tidies
// the folder removes only the temporaries that nobody holds.
base::FileDescriptor create_temporary(const fs::path& output_path, fs::path& temporary,
                                      base::FileDescriptor& held) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = temporary_candidate(folder_of(output_path));
        base::FileDescriptor file = create_temporary_exclusively(temporary);
        if (!file.is_open()) {
            if (errno != EEXIST) {
                throw_write_error(last_system_error(), output_path);
            }
            continue;
        }
#if defined(_WIN32)
        held = base::duplicate(file);
        if (!held.is_open()) {
            const std::error_code error = last_system_error();
            remove_quietly(temporary);
            throw_write_error(error, output_path);
        }
#else
        const std::error_code locked = base::try_lock(file);
        if (locked == std::errc::operation_would_block || !base::names_open_file(temporary, file)) {
            // Between its creation and the lock, a batch took it for abandoned and is
            // removing it: another name.
            continue;
        }
        if (!locked) {
            held = base::duplicate(file);
            if (!held.is_open()) {
                const std::error_code error = last_system_error();
                remove_quietly(temporary);
                throw_write_error(error, output_path);
            }
        }
#endif
        return file;
    }
    throw_write_error(std::make_error_code(std::errc::file_exists), output_path);
}

// Gives the complete temporary the name `path` unless that name is taken. `unsupported` is
// set when the file system can do that in no way but replacing.
std::error_code give_name(const fs::path& temporary, const fs::path& path,
                          [[maybe_unused]] bool& unsupported) {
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
    const std::error_code error = last_system_error();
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
        return last_system_error();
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
    base::FileDescriptor file;
    fs::path path = with_free_name(output_path, reselect, [&](const fs::path& candidate) {
        file = create_exclusively(candidate);
        return file.is_open() ? std::error_code() : last_system_error();
    });
    if (const std::error_code error = write_and_close(file, encoding)) {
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
    base::FileDescriptor held;  // closed last, once the temporary has its name or is gone
    base::FileDescriptor file = create_temporary(output_path, temporary, held);
    if (const std::error_code error = write_and_close(file, encoding)) {
        remove_quietly(temporary);
        throw std::runtime_error(error.message());
    }
#if defined(_WIN32)
    // Complete: from here on it stays, under its name or, should that fail, until removed.
    if (const std::error_code error = base::keep_when_closed(held)) {
        throw_write_error(error, output_path);
    }
#endif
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

void remove_abandoned_temporaries(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path& path = entry->path();
        if (!is_temporary_name(path.filename())) {
            continue;
        }
#if defined(_WIN32)
        // Open in no batch: its writer has ended without finishing it.
        base::remove_if_unused(path);
#else
        const base::FileDescriptor file =
            base::open_file(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        const std::optional<base::FileStatus> status =
            file.is_open() ? base::file_status(file) : std::nullopt;
        // Unlocked, and still under that name: its writer has ended without finishing it.
        if (status && status->regular && !base::try_lock(file) &&
            base::names_open_file(path, file)) {
            ::unlink(path.c_str());
        }
#endif
    }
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
