#pragma once

// Rules that differ between operating systems take the system as a value, so that every
// system's rules can be exercised on any machine.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::base {

enum class OsKind { Windows, MacOS, Other };

constexpr OsKind current_os() {
#if defined(_WIN32)
    return OsKind::Windows;
#elif defined(__APPLE__)
    return OsKind::MacOS;
#else
    return OsKind::Other;
#endif
}

// Text files are written with the platform's own line ends.
constexpr std::string_view line_end(OsKind os = current_os()) {
    return os == OsKind::Windows ? "\r\n" : "\n";
}

// The value of the environment variable `name` (ASCII) as a path; none when the variable is
// not set or empty. On Windows the value is read as UTF-16, so any path comes through.
std::optional<std::filesystem::path> environment_path(const char* name);

// The program's name and arguments in UTF-8. On Windows `argv` is in the ANSI code page, which
// cannot hold every file name, so they are read again from the command line in UTF-16.
std::vector<std::string> utf8_arguments(int argc, char** argv);

}  // namespace quorvel::base
