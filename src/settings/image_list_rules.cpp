/*
 * Turns paths into comparable keys and uses them to decide which files belong in the image list.
 * normalised_path_key works on text alone and does not touch the disk, so is_same_entry can
 * compare files that no longer exist. list_folder_images and restorable_files do ask the disk and
 * apply the same two tests, regular file and supported extension. The first orders what it finds
 * by path text, the second keeps the stored order and uses the keys to drop repeats.
 */
#include "settings/image_list_rules.h"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <glib.h>

#include "base/text.h"
#include "settings/catalogue.h"

namespace quorvel::settings {
namespace {

// Each character's own lower case, whatever the user's locale, as Windows compares names.
std::string lower_case(const std::string& utf8) {
    // Works on whole code points, since lowering single UTF-8 bytes would miss or damage letters
    // outside ASCII.
    std::u32string code_points = base::to_code_points(utf8);
    for (char32_t& c : code_points) {
        c = static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(c)));
    }
    return base::to_utf8(code_points);
}

}  // namespace

// On Windows "C:/Pics//./A.jpg" becomes "c:\pics\a.jpg". A ".." component stays as it is, so two
// spellings that differ by one have different keys.
std::string normalised_path_key(const std::filesystem::path& path, base::OsKind os) {
    std::string text = base::path_to_utf8(path);
    const char separator = os == base::OsKind::Windows ? '\\' : '/';
    if (os == base::OsKind::Windows) {
        std::replace(text.begin(), text.end(), '/', '\\');
    }
    // A network path keeps its two leading separators.
    std::size_t leading = 0;
    // Counted before the split, which drops empty components and would lose the difference between
    // "/a" and "a".
    if (!text.empty() && text[0] == separator) {
        leading = os == base::OsKind::Windows && text.size() >= 2 && text[1] == separator ? 2 : 1;
    }
    std::vector<std::string_view> components;
    const std::string_view all(text);
    std::size_t start = 0;
    // The last component has no separator after it: its end is set to the size, so the next start
    // lies past the size and ends the loop.
    while (start <= all.size()) {
        std::size_t end = all.find(separator, start);
        if (end == std::string_view::npos) {
            end = all.size();
        }
        const std::string_view component = all.substr(start, end - start);
        if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
    std::string key(leading, separator);
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) {
            key.push_back(separator);
        }
        key.append(components[i].data(), components[i].size());
    }
    // An empty path, "." and "./" all come here and share the key ".".
    if (key.empty()) {
        key.push_back('.');
    }
    return os == base::OsKind::Windows ? lower_case(key) : key;
}

bool is_same_entry(const std::filesystem::path& a, const std::filesystem::path& b,
                   base::OsKind os) {
    return normalised_path_key(a, os) == normalised_path_key(b, os);
}

std::vector<std::filesystem::path> list_folder_images(const std::filesystem::path& folder,
                                                      base::OsKind os) {
    // Each path with its sort key, worked out once rather than in every comparison.
    std::vector<std::pair<std::string, std::filesystem::path>> keyed;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(folder)) {
        // With an error code, an entry that vanishes or cannot be examined is passed over instead
        // of ending the listing with an exception.
        std::error_code error;
        if (std::filesystem::is_regular_file(entry.path(), error) &&
            is_supported_extension(entry.path())) {
            std::string text = base::path_to_utf8(entry.path());
            keyed.emplace_back(os == base::OsKind::Windows ? lower_case(text) : std::move(text),
                               entry.path());
        }
    }
    // On Windows "A.jpg" and "a.jpg" can have equal keys; such entries stay in the order in which
    // the folder gave them.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::filesystem::path> images;
    images.reserve(keyed.size());
    for (auto& [key, path] : keyed) {
        images.push_back(std::move(path));
    }
    return images;
}

std::vector<std::filesystem::path> restorable_files(
    const std::vector<std::filesystem::path>& stored, base::OsKind os,
    const std::atomic<bool>& stop) {
    std::vector<std::filesystem::path> kept;
    std::unordered_set<std::string> keys;
    for (const std::filesystem::path& path : stored) {
        if (stop) {
            break;
        }
        std::error_code error;
        // The key goes in last, so a path that fails the earlier tests does not use up its key.
        // The insert reports false for a repeat, and the first spelling is kept.
        if (std::filesystem::is_regular_file(path, error) && is_supported_extension(path) &&
            keys.insert(normalised_path_key(path, os)).second) {
            kept.push_back(path);
        }
    }
    return kept;
}

}  // namespace quorvel::settings
