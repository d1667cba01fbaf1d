#pragma once

// What the terminal program asks of the system it runs on.

#include <atomic>
#include <cstddef>

namespace quorvel::cli {

// Whether standard output is a terminal that takes the live line's escapes.
bool output_is_terminal();

// The width of that terminal in columns, or 0 when it is not known.
std::size_t terminal_columns();

// True once Ctrl+C was pressed after `catch_interrupts`.
const std::atomic<bool>& interrupt_requested();

// From now on Ctrl+C only sets `interrupt_requested`, and the signal waits until
// `take_interrupts_here`: threads started in between (the worker and the image library's)
// never take it, so no system call under way there is cut short. Call both on the main thread,
// the first one before any other thread starts.
void catch_interrupts();
void take_interrupts_here();

}  // namespace quorvel::cli
