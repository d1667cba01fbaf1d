/*
 * Looks up one environment variable and treats an empty value like an unset one.
 */
#include "base/platform.h"

#include <cstdlib>
#include <string>

namespace quorvel::base {

std::optional<std::filesystem::path> environment_path(const char* name) {
#if defined(_WIN32)
    // Widens character by character, which is right for ASCII names only.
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
    // The path copies the text, so it doesn't depend on the environment's buffer.
    return std::filesystem::path(value);
}

}  // namespace quorvel::base
