#pragma once

namespace quorvel::batch {

// Lowers the calling thread to background priority, so that a batch on every core leaves the
// desktop and the window responsive: a nice value of 10 on Linux (threads created from this
// one inherit it), below-normal priority on Windows, the utility QoS class on macOS.
// Best effort: a system that refuses leaves the priority as it was.
void lower_thread_to_background_priority();

}  // namespace quorvel::batch
