#include "settings/settings_file_writer.h"

#include <algorithm>
#include <thread>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>
#else
#include <cstdio>
#include <span>

#include "base/system_file.h"
#endif

namespace quorvel::settings {

namespace {

#if defined(_WIN32)

// The share mode of 0 keeps other programs from opening the file until the handle is closed.
bool write_and_flush(const std::filesystem::path& file, std::string_view bytes) {
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = true;
    while (ok && !bytes.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so the bytes go out in pieces of at most 1 MiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        // A successful call that wrote nothing counts as a failure, or the loop would go on
        // without end.
        ok = WriteFile(handle, bytes.data(), chunk, &written, nullptr) && written > 0;
        bytes.remove_prefix(written);
    }
    ok = ok && FlushFileBuffers(handle);
    // The close stands first so that it runs even when an earlier step failed; an open handle
    // would also block the move.
    return CloseHandle(handle) && ok;
}

#else

bool write_and_flush(const std::filesystem::path& file, std::string_view bytes) {
    base::FileDescriptor descriptor = base::open_file(file, O_WRONLY | O_CREAT | O_TRUNC);
    if (!descriptor.is_open()) {
        return false;
    }
    // The helpers return something that tests true on an error, hence the negations here and
    // below.
    bool ok = !base::write_all(
        descriptor, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    // Without this, a crash soon after the rename can leave an empty file in place of both
    // the old and the new content on some file systems.
    ok = ok && !base::flush_to_disk(descriptor);
    return !descriptor.close() && ok;
}

#endif

}  // namespace

#if defined(_WIN32)
// Replaces `to` as rename(2) does, also while others read it (those that let it be removed,
// as this program's own readers do); Windows 10 and later on NTFS. False with the reason in
// GetLastError().
bool replace_with_posix_semantics(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
    const HANDLE handle = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const std::wstring& name = to.native();
    const std::size_t name_bytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(rename->FileName, name.data(), name_bytes);
    // FileRenameInfoEx, which these headers name only for a later system version than built for.
    constexpr auto rename_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
    const bool moved = SetFileInformationByHandle(handle, rename_info_ex, rename,
                                                  static_cast<DWORD>(buffer.size())) != 0;
    const DWORD error = GetLastError();
    CloseHandle(handle);
    SetLastError(error);
    return moved;
}
#endif

MoveOutcome native_replacing_move(const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
#if defined(_WIN32)
    if (replace_with_posix_semantics(from, to)) {
        return MoveOutcome::Moved;
    }
    // Older systems, other file systems (FAT) and Wine know only the classic move, which
    // fails while anyone has the target open.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return MoveOutcome::Moved;
    }
    switch (GetLastError()) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_ACCESS_DENIED:
            return MoveOutcome::Busy;
        default:
            return MoveOutcome::Failed;
    }
#else
    return std::rename(from.c_str(), to.c_str()) == 0 ? MoveOutcome::Moved : MoveOutcome::Failed;
#endif
}

void wait_for(std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
}

bool replace_file_contents(const std::filesystem::path& target,
                           const std::filesystem::path& temporary, std::string_view bytes,
                           base::OsKind os, const ReplaceSeam& seam) {
    if (!write_and_flush(temporary, bytes)) {
        return false;
    }
    // Only Windows lets another program's open handle block a move.
    const int attempts = os == base::OsKind::Windows ? REPLACE_ATTEMPTS : 1;
    for (int attempt = 1;; ++attempt) {
        const MoveOutcome outcome = seam.move(temporary, target);
        if (outcome == MoveOutcome::Moved) {
            return true;
        }
        // The last attempt returns without a pause: ten attempts on Windows have nine pauses of 20
        // ms, 180 ms of waiting at most.
        if (outcome == MoveOutcome::Failed || attempt >= attempts) {
            return false;
        }
        seam.wait(REPLACE_RETRY_PAUSE);
    }
}

}  // namespace quorvel::settings
