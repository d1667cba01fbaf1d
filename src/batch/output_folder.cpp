/*
 * Creates the folder through the error_code overloads, so that a failure comes back as a message
 * instead of an exception.
 */
#include "batch/output_folder.h"

#include <system_error>

namespace quorvel::batch {

std::optional<std::string> prepare_output_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // create_directories may report no error when a file already has this name, so the type is
    // checked as well.
    if (!error && !std::filesystem::is_directory(folder, error)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (!error) {
        return std::nullopt;
    }
    return "The output folder could not be created:\n\n" + error.message();
}

}  // namespace quorvel::batch
