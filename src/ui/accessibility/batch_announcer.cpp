/*
 * Remembers when a line was last let through, so that estimates during a batch keep their distance
 * from it.
 */
#include "ui/accessibility/batch_announcer.h"

namespace quorvel::ui {

void BatchAnnouncer::batch_started(Clock::time_point now) {
    in_batch_ = true;
    last_spoken_ = now;
}

void BatchAnnouncer::batch_ended() {
    in_batch_ = false;
}

bool BatchAnnouncer::speaks(StatusNews news, Clock::time_point now) {
    if (!in_batch_) {
        return true;
    }
    switch (news) {
        case StatusNews::Said:
            break;
        case StatusNews::Progress:
            return false;
        case StatusNews::Estimate:
            // An estimate 29 seconds after that line is dropped; one at 30 is read and restarts
            // the wait.
            if (now - last_spoken_ < ESTIMATE_INTERVAL) {
                return false;
            }
            break;
    }
    last_spoken_ = now;
    return true;
}

}  // namespace quorvel::ui
