#pragma once

// The stored image list is checked against the file system on a thread of its own, so that
// the window shows itself at once however long the list is; the window takes the result
// when it is told that the check is done, or at once, waiting, when it needs the list sooner.

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "base/platform.h"

namespace quorvel::ui {

class StoredListCheck {
  public:
    // `done` is called on the checking thread when the result is ready.
    StoredListCheck(std::vector<std::filesystem::path> stored, base::OsKind os,
                    std::function<void()> done);
    // Stops the check early and waits for its thread.
    ~StoredListCheck();
    StoredListCheck(const StoredListCheck&) = delete;
    StoredListCheck& operator=(const StoredListCheck&) = delete;

    // The files that can be listed again (restorable_files), waiting for them if need be.
    std::vector<std::filesystem::path> take();

  private:
    std::vector<std::filesystem::path> stored_;
    std::vector<std::filesystem::path> kept_;
    std::atomic<bool> stop_{false};
    std::thread thread_;  // last, so that it starts after everything it uses
};

}  // namespace quorvel::ui
