#include "cli/terminal.h"

#include <csignal>

#ifdef _WIN32
#include <io.h>
#else
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace quorvel::cli {
namespace {

// A signal handler may touch nothing else.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> interrupted{false};

extern "C" void on_interrupt(int) {
    interrupted.store(true);
}

}  // namespace

const std::atomic<bool>& interrupt_requested() {
    return interrupted;
}

#ifdef _WIN32

// The console takes the live line's escapes only in a mode the program would have to switch
// on; the line-per-event output works everywhere.
bool output_is_terminal() {
    return false;
}

std::size_t terminal_columns() {
    return 0;
}

void catch_interrupts() {
    std::signal(SIGINT, on_interrupt);
}

void take_interrupts_here() {}

#else

bool output_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

std::size_t terminal_columns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

void catch_interrupts() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    // A second Ctrl+C asks again rather than ending the program: a quick double press must
    // not lose the report.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
}

void take_interrupts_here() {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
}

#endif

}  // namespace quorvel::cli
