/*
 * Runs settings::restorable_files over the stored list on a thread begun in the constructor; take
 * joins that thread before it hands out the result.
 */
#include "ui/system/stored_list_check.h"

#include <utility>

#include "settings/image_list_rules.h"

namespace quorvel::ui {

StoredListCheck::StoredListCheck(std::vector<std::filesystem::path> stored, base::OsKind os,
                                 std::function<void()> done)
    : stored_(std::move(stored)), thread_([this, os, done = std::move(done)] {
          kept_ = settings::restorable_files(stored_, os, stop_);
          // done must not call take itself: the thread would be joining itself.
          if (!stop_) {
              done();
          }
      }) {}

StoredListCheck::~StoredListCheck() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::vector<std::filesystem::path> StoredListCheck::take() {
    if (thread_.joinable()) {
        thread_.join();
    }
    // Moves the result out, so a second call returns an empty list.
    return std::move(kept_);
}

}  // namespace quorvel::ui
