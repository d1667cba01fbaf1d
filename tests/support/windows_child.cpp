/*
 * Starts Windows programs for the tests in two ways. run_child gives the child three pipes, serves
 * them at the same time from three threads, and returns output, exit code and peak memory once the
 * child has ended. RunningChild keeps just the process handle, so that a test can end the child
 * early and then wait for it. Both build the command line with the same quoting and pass standard
 * handles by inheritance, so which handles are inheritable, and when this side closes its copies,
 * decides when a pipe ends.
 */
#include "support/windows_child.h"

#if defined(_WIN32)

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <psapi.h>

#include <stdexcept>
#include <thread>

#include "base/text.h"

namespace quorvel::testing {
namespace {

std::wstring wide(const std::string& utf8) {
    return base::path_from_utf8(utf8).native();
}

// One argument as the C runtime's parser reads it back: quoted where it holds a space, a tab
// or a quote, with the backslashes before a quote doubled.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring out = L"\"";
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            // The extra backslash escapes the quote itself: one backslash before a quote becomes 2
            // * 1 + 1 = 3.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

// A pipe whose `child` end the child inherits; the other end stays here.
struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;

    explicit Pipe(bool child_reads) {
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        if (CreatePipe(&read, &write, &inherited, 0) == 0) {
            throw std::runtime_error("no pipe");
        }
        // Both ends are created inheritable. If the child also got the end kept here, it would
        // hold a writer to its own input open and never see that input end.
        SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
    }
};

void close(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
    }
    handle = nullptr;
}

std::string read_all(HANDLE from) {
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    // The read fails once the last write end is closed, which is how the loop normally ends.
    while (ReadFile(from, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

std::wstring command_line(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments) {
    std::wstring command = quoted(program.native());
    for (const std::string& argument : arguments) {
        command += L' ';
        command += quoted(wide(argument));
    }
    return command;
}

}  // namespace

RunningChild::RunningChild(const std::filesystem::path& program,
                           const std::vector<std::string>& arguments) {
    std::wstring command = command_line(program, arguments);
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherited, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = nowhere;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child{};
    // With no separate program name, the system takes it from the front of the command line, in a
    // buffer it may write to. On failure process_ stays null and started() is false.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &child) != 0) {
        process_ = child.hProcess;
        close(child.hThread);
    }
    close(nowhere);
}

// Closing the handle does not end the child.
RunningChild::~RunningChild() {
    if (process_ != nullptr) {
        CloseHandle(static_cast<HANDLE>(process_));
    }
}

void RunningChild::end_abruptly(unsigned exit_code) const {
    TerminateProcess(static_cast<HANDLE>(process_), exit_code);
}

int RunningChild::wait() const {
    WaitForSingleObject(static_cast<HANDLE>(process_), INFINITE);
    DWORD code = 0;
    // A code above the int range turns negative: 0xC0000005 is returned as -1073741819.
    GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
    return static_cast<int>(code);
}

ChildRun run_child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const ChildOptions& options) {
    std::wstring command = command_line(program, arguments);
    Pipe input(true);
    Pipe output(false);
    Pipe errors(false);
    HANDLE err_file = nullptr;
    if (!options.err_file.empty()) {
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        err_file = CreateFileW(options.err_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.read;
    startup.hStdOutput = output.write;
    // A file wins over errors_with_output. In both cases the child gets no end of the errors pipe,
    // so run.err stays empty.
    startup.hStdError = err_file != nullptr          ? err_file
                        : options.errors_with_output ? output.write
                                                     : errors.write;
    PROCESS_INFORMATION child{};
    const std::wstring folder = options.folder.native();
    const BOOL started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &child);
    // Only the child holds its ends now, so that each pipe ends when the child does.
    close(input.read);
    close(output.write);
    close(errors.write);
    close(err_file);
    ChildRun run;
    // A program that did not start gives the default result: exit code -1 and no output.
    if (started == 0) {
        close(input.write);
        close(output.read);
        close(errors.read);
        return run;
    }
    // Writing on its own thread keeps a large input from blocking this side while the child is
    // itself blocked on output nobody reads. Closing the end tells the child that its input is
    // over.
    std::thread writer([&] {
        DWORD written = 0;
        if (!options.input.empty()) {
            WriteFile(input.write, options.input.data(), static_cast<DWORD>(options.input.size()),
                      &written, nullptr);
        }
        close(input.write);
    });
    std::thread error_reader([&] { run.err = read_all(errors.read); });
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(output.read, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
        run.out.append(buffer, got);
        if (options.watch && !options.watch(run.out)) {
            break;
        }
    }
    // This comes before the wait: when watch has stopped the reading, a child blocked on a full
    // pipe would otherwise never end.
    close(output.read);
    WaitForSingleObject(child.hProcess, INFINITE);
    writer.join();
    error_reader.join();
    close(errors.read);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    run.exit_code = static_cast<int>(code);
    PROCESS_MEMORY_COUNTERS counters{};
    // The open handle still answers after the child's end, when its peak is final.
    if (GetProcessMemoryInfo(child.hProcess, &counters, sizeof counters) != 0) {
        run.peak_memory = counters.PeakWorkingSetSize;
    }
    close(child.hThread);
    close(child.hProcess);
    return run;
}

}  // namespace quorvel::testing

#endif
