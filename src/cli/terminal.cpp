#include "cli/terminal.h"

#include <csignal>
#include <cstdlib>
#include <string_view>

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
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> interrupted{false};
std::atomic<int> first_signal{0};

// Said when the first signal comes, so that the user knows it was taken and what a second one
// does. Chosen before the handler is installed: a handler may only write bytes that exist.
constexpr std::string_view STOPPING =
    "Stopping after the images under way; interrupt again to stop at once.\n";
// The same over a live line on a terminal, which the next image draws again below it.
constexpr std::string_view STOPPING_ON_TERMINAL =
    "\r\x1b[KStopping after the images under way; interrupt again to stop at once.\n";
std::atomic<const std::string_view*> stopping_message{&STOPPING};
static_assert(std::atomic<const std::string_view*>::is_always_lock_free);

#ifdef _WIN32
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM};
#else
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
#endif

extern "C" void on_stop_signal(int number) {
    int none = 0;
    if (first_signal.compare_exchange_strong(none, number)) {
        interrupted.store(true);
        const std::string_view* message = stopping_message.load();
#ifdef _WIN32
        [[maybe_unused]] const int written =
            _write(2, message->data(), static_cast<unsigned>(message->size()));
#else
        // A terminal that hung up (SIGHUP) takes nothing; there is nobody to tell then.
        [[maybe_unused]] const ssize_t written =
            write(STDERR_FILENO, message->data(), message->size());
#endif
        return;
    }
    // A second request: the signal's own action, once this handler has returned.
    std::signal(number, SIG_DFL);
    std::raise(number);
}

}  // namespace

const std::atomic<bool>& interrupt_requested() {
    return interrupted;
}

int interrupting_signal() {
    return first_signal.load();
}

namespace {

bool takes_escapes(int descriptor) {
    const char* term = std::getenv("TERM");
    if (term == nullptr || std::string_view(term).empty() || std::string_view(term) == "dumb") {
        return false;
    }
#ifdef _WIN32
    // The console takes the live line's escapes only in a mode the program would have to
    // switch on; the line-per-event output works everywhere.
    (void)descriptor;
    return false;
#else
    return isatty(descriptor) == 1;
#endif
}

}  // namespace

bool output_is_terminal() {
    return takes_escapes(1);
}

#ifdef _WIN32

std::size_t terminal_columns() {
    return 0;
}

void ignore_broken_pipes() {}

void catch_interrupts() {
    stopping_message.store(takes_escapes(2) ? &STOPPING_ON_TERMINAL : &STOPPING);
    for (const int number : STOP_SIGNALS) {
        std::signal(number, on_stop_signal);
    }
}

void take_interrupts_here() {}

#else

std::size_t terminal_columns() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}

void ignore_broken_pipes() {
    std::signal(SIGPIPE, SIG_IGN);
}

namespace {

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int number : STOP_SIGNALS) {
        sigaddset(&set, number);
    }
    return set;
}

}  // namespace

void catch_interrupts() {
    stopping_message.store(takes_escapes(STDERR_FILENO) ? &STOPPING_ON_TERMINAL : &STOPPING);
    struct sigaction action = {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : STOP_SIGNALS) {
        sigaction(number, &action, nullptr);
    }
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void take_interrupts_here() {
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

#endif

}  // namespace quorvel::cli
