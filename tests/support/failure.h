#pragma once

// What a call that fails says about it.

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace quorvel::testing {

// The message of the `Error` that `run` throws, or none when it returns. An exception of
// another kind passes on and fails the test as any unexpected exception does.
template <typename Error = std::exception, typename Run>
std::optional<std::string> failure_message(Run&& run) {
    try {
        std::forward<Run>(run)();
    } catch (const Error& error) {
        return std::string(error.what());
    }
    return std::nullopt;
}

}  // namespace quorvel::testing
