#pragma once

// The output folder of a batch, made before the batch starts, as both programs make it.

#include <filesystem>
#include <optional>
#include <string>

namespace quorvel::batch {

// Makes the folder, and its parents, where they are missing. None when the folder is there
// afterwards; otherwise the message to show: "The output folder could not be created:" and,
// after a blank line, the system's words ("Not a directory" for a file in its place).
std::optional<std::string> prepare_output_folder(const std::filesystem::path& folder);

}  // namespace quorvel::batch
