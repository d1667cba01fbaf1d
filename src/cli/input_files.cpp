/*
 * Turns the command line's inputs into one ordered list of images, keeping each file as given and
 * expanding each folder, with a set of path keys that holds back folder images already listed.
 */
#include "cli/input_files.h"

#include <stdexcept>
#include <system_error>
#include <unordered_set>

#include "base/text.h"
#include "settings/image_list_rules.h"

namespace quorvel::cli {

InputFiles collect_input_files(const std::vector<std::string>& inputs, base::OsKind os) {
    namespace fs = std::filesystem;
    InputFiles result;
    std::unordered_set<std::string> listed;
    for (const std::string& input : inputs) {
        const fs::path path = base::path_from_utf8(input);
        std::error_code error;
        // A path that is missing or cannot be examined also counts as a file here, because this
        // overload returns false and fills `error` instead of throwing.
        if (!fs::is_directory(path, error)) {
            result.files.push_back(path);
            // Only folder images are tested against this set: `a.jpg` followed by its folder is
            // listed once, while the folder followed by `a.jpg` lists it twice.
            listed.insert(settings::normalised_path_key(path, os));
            continue;
        }
        std::vector<fs::path> images;
        try {
            images = settings::list_folder_images(path, os);
        } catch (const fs::filesystem_error& failure) {
            throw std::invalid_argument("the folder " + input +
                                        " could not be read: " + failure.code().message());
        }
        if (images.empty()) {
            result.warnings.push_back(
                input +
                ": This folder contains no supported JPG, PNG, WebP, HEIC, HEIF or AVIF images.");
        }
        for (fs::path& image : images) {
            if (listed.insert(settings::normalised_path_key(image, os)).second) {
                result.files.push_back(std::move(image));
            }
        }
    }
    return result;
}

}  // namespace quorvel::cli
