#pragma once

// A program run as a child on Windows, which has none of the POSIX calls (fork, posix_spawn,
// descriptors handed down) that the tests use elsewhere to run the terminal program.

#if defined(_WIN32)

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::testing {

struct ChildOptions {
    std::filesystem::path folder;  // the working folder; empty: this program's
    std::string input;             // standard input, then its end
    // Standard error into this file; empty: read apart from standard output, or with it.
    std::filesystem::path err_file;
    bool errors_with_output = false;
    // Called after each read of standard output with all of it so far; reading stops (and the
    // pipe closes) when it returns false.
    std::function<bool(const std::string& out)> watch;
};

struct ChildRun {
    int exit_code = -1;
    std::string out;
    std::string err;
    std::size_t peak_memory = 0;  // the most memory the child had in use (its working set)
};

// Runs `program` with `arguments` (UTF-8) and waits for it to end.
ChildRun run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const ChildOptions& options = {});

// A child left running until it ends or is ended from outside, as the task manager ends a
// program; its standard output goes nowhere.
class RunningChild {
  public:
    RunningChild(const std::filesystem::path& program, const std::vector<std::string>& arguments);
    ~RunningChild();
    RunningChild(const RunningChild&) = delete;
    RunningChild& operator=(const RunningChild&) = delete;

    bool started() const { return process_ != nullptr; }
    // Ends it at once, with this exit code.
    void end_abruptly(unsigned exit_code) const;
    // Its exit code, once it has ended.
    int wait() const;

  private:
    void* process_ = nullptr;
};

}  // namespace quorvel::testing

#endif
