#pragma once

// Replacing a small file so that a reader sees the old content or the new one, never a part:
// the bytes go to a temporary file in the same folder, which is then moved onto the target in
// one step.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/platform.h"

namespace quorvel::settings {

enum class MoveOutcome {
    Moved,
    // Another program holds one of the files open; worth another try shortly.
    Busy,
    Failed,
};

// One attempt at moving `from` onto `to`, replacing `to` when it exists: MoveFileExW with
// MOVEFILE_REPLACE_EXISTING on Windows (a plain C rename refuses an existing target there),
// rename(2) elsewhere.
MoveOutcome native_replacing_move(const std::filesystem::path& from,
                                  const std::filesystem::path& to);

void wait_for(std::chrono::milliseconds pause);

// The system calls behind a replace, so that tests can stand in for what this machine lacks.
struct ReplaceSeam {
    std::function<MoveOutcome(const std::filesystem::path&, const std::filesystem::path&)> move =
        native_replacing_move;
    std::function<void(std::chrono::milliseconds)> wait = wait_for;
};

// On Windows a virus scanner or indexer may hold the file for a moment after a write; the
// move is tried this often, with this pause in between, before the save gives up.
inline constexpr int REPLACE_ATTEMPTS = 10;
inline constexpr std::chrono::milliseconds REPLACE_RETRY_PAUSE{20};

// Writes `bytes` to `temporary` (created, or emptied first), flushes it to the disk and moves
// it onto `target`. Returns whether `target` now holds the bytes; on failure `target` is as it
// was and `temporary` may remain.
bool replace_file_contents(const std::filesystem::path& target,
                           const std::filesystem::path& temporary, std::string_view bytes,
                           base::OsKind os = base::current_os(), const ReplaceSeam& seam = {});

}  // namespace quorvel::settings
