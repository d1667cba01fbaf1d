/*
 * Reads the process's environment and command line, on Windows through the UTF-16 calls and
 * elsewhere from the narrow strings as they stand.
 */
#include "base/platform.h"

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace quorvel::base {

std::optional<std::filesystem::path> environment_path(const char* name) {
#if defined(_WIN32)
    const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
    const wchar_t* value = _wgetenv(wide_name.c_str());
    if (value == nullptr || *value == L'\0') {
        return std::nullopt;
    }
#else
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
#endif
    return std::filesystem::path(value);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
#if defined(_WIN32)
    int count = 0;
    // The list and its strings are one block that LocalFree must release, so the pointer carries
    // that as its deleter.
    const std::unique_ptr<LPWSTR, decltype(&::LocalFree)> wide(
        ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
    if (wide) {
        std::vector<std::string> arguments;
        for (int i = 0; i < count; ++i) {
            const int bytes =
                ::WideCharToMultiByte(CP_UTF8, 0, wide.get()[i], -1, nullptr, 0, nullptr, nullptr);
            // The first call only measures, counting the terminating NUL: "é" gives 3. A failed
            // measure gives 0, and the minimum of 1 leaves pop_back a character to remove.
            std::string argument(static_cast<std::size_t>(std::max(bytes, 1)), '\0');
            ::WideCharToMultiByte(CP_UTF8, 0, wide.get()[i], -1, argument.data(), bytes, nullptr,
                                  nullptr);
            argument.pop_back();  // the terminating NUL
            arguments.push_back(std::move(argument));
        }
        return arguments;
    }
#endif
    // Windows comes here too when the command line could not be split.
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace quorvel::base
