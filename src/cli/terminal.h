#pragma once

// What the terminal program asks of the system it runs on.

#include <atomic>
#include <cstddef>

namespace quorvel::cli {

// Whether standard output is a terminal that takes the live line's escapes: not a pipe or a
// file, and not a terminal that says it takes none (TERM unset, empty or "dumb").
bool output_is_terminal();

// The width of that terminal in columns, or 0 when it is not known.
std::size_t terminal_columns();

// Writing to a pipe whose reader has gone fails with an error instead of ending the program.
void ignore_broken_pipes();

// True once Ctrl+C (SIGINT), SIGTERM or SIGHUP came after `catch_interrupts`.
const std::atomic<bool>& interrupt_requested();
// The number of the first of those signals; 0 while none came.
int interrupting_signal();

// From now on the first of those signals only sets `interrupt_requested` and says so on
// standard error ("Stopping after the images under way; ..."), and the signals
// wait until `take_interrupts_here`: threads started in between (the worker and the image
// library's) never take them, so no system call under way there is cut short. A second signal
// ends the program at once, as the signal does by default; no incomplete output is left,
// since an output gets its name only once it is complete. Call both on the main thread, the
// first one before any other thread starts.
void catch_interrupts();
void take_interrupts_here();

}  // namespace quorvel::cli
