#pragma once

// The images a batch converts, from the files and folders on the command line.

#include <filesystem>
#include <string>
#include <vector>

#include "base/platform.h"

namespace quorvel::cli {

struct InputFiles {
    std::vector<std::filesystem::path> files;
    std::vector<std::string> warnings;  // for the user, one a line
};

// A file stays in its place, whatever its name, so that a wrong one is told like any other
// failure. A folder gives its images as the window's Import Whole Folder does: its direct
// entries that are supported files, in the order of their paths, less those already among
// the inputs before; a folder without any is a warning. Throws std::invalid_argument when a
// folder cannot be listed.
InputFiles collect_input_files(const std::vector<std::string>& inputs,
                               base::OsKind os = base::current_os());

}  // namespace quorvel::cli
