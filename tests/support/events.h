#pragma once

// Telling the worker's events apart in tests.

#include <string_view>
#include <type_traits>
#include <variant>

#include "batch/job.h"

namespace quorvel::testing {

// "progress_start", "progress_done", "done" or "fatal_error".
inline std::string_view event_type(const batch::ConversionEvent& event) {
    return std::visit([](const auto& e) { return std::decay_t<decltype(e)>::type; }, event);
}

}  // namespace quorvel::testing
