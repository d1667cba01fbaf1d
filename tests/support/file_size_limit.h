#pragma once

#include <sys/resource.h>

#include <csignal>

namespace quorvel::testing {

// Lets the kernel refuse writes past 64 KB, as a full disk would, in this process. With
// SIGXFSZ ignored a write past the limit fails; with SIG_DFL the kernel ends the process.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(void (*on_excess)(int) = SIG_IGN) {
        std::signal(SIGXFSZ, on_excess);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit small = previous_;
        small.rlim_cur = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &previous_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_{};
};

}  // namespace quorvel::testing
