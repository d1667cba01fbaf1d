/*
 * Asks the system to schedule the calling thread behind normal ones, through the branch compiled
 * for the platform; no branch reports a refusal, and on other systems the function does nothing.
 */
#include "batch/background_priority.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <pthread.h>
#include <sys/qos.h>
#elif defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace quorvel::batch {

namespace {
#if defined(__linux__)
constexpr int BACKGROUND_NICE = 10;
#endif
}  // namespace

void lower_thread_to_background_priority() {
#if defined(_WIN32)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__APPLE__)
    pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
#elif defined(__linux__)
    // On Linux the nice value belongs to the thread, not to the whole process.
    const auto thread_id = static_cast<id_t>(::syscall(SYS_gettid));
    const int current = ::getpriority(PRIO_PROCESS, thread_id);
    // A higher nice value means a lower priority, so a thread already at 15 is left alone: setting
    // 10 would raise it.
    if (current < BACKGROUND_NICE) {
        ::setpriority(PRIO_PROCESS, thread_id, BACKGROUND_NICE);
    }
#endif
}

}  // namespace quorvel::batch
