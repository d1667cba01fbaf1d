/*
 * Reads and writes the settings as a JSON file in a per-user folder. Loading turns a missing,
 * unreadable or malformed file into an empty object, and starting_values() then replaces each
 * missing or unacceptable entry on its own, so one bad value does not cost the user the rest. It
 * also picks the opening status text. Saving writes a temporary file and renames it over the old
 * one. Failures on either path are kept from the caller.
 */
#include "ui/store_stand_in.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "settings/catalogue.h"
#include "settings/text.h"

namespace quorvel::ui::store {

namespace {

using nlohmann::ordered_json;

std::filesystem::path env_path(const char* name) {
    const char* value = std::getenv(name);
    // Building a path from a null pointer is undefined, so an unset variable becomes an empty
    // path, which callers can test for.
    return value ? std::filesystem::path(value) : std::filesystem::path();
}

std::string as_text(const ordered_json& value) {
    // Strings are taken out directly because dump() would add quotes. Other types become their
    // JSON text: 42 gives "42" and true gives "true".
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_integer()) {
        return std::to_string(value.get<std::int64_t>());
    }
    return value.dump();
}

std::string text_or(const ordered_json& stored, const char* key, std::string fallback) {
    // The fallback covers only a missing key; a value of another type is converted to text. The
    // key is tested first because reading a missing key from a const object is undefined.
    return stored.contains(key) ? as_text(stored[key]) : std::move(fallback);
}

}  // namespace

std::filesystem::path home_folder(OsKind os) {
    if (os == OsKind::Windows) {
        // An unset and an empty USERPROFILE are treated alike, and both fall through to HOME.
        if (auto profile = env_path("USERPROFILE"); !profile.empty()) {
            return profile;
        }
    }
    return env_path("HOME");
}

std::filesystem::path settings_folder(OsKind os) {
    if (os == OsKind::Windows) {
        const char* local = std::getenv("LOCALAPPDATA");
        return (local ? std::filesystem::path(local) : home_folder(os)) / "Quorvel";
    }
    // With HOME set to /home/user this gives /home/user/.quorvel.
    return home_folder(os) / ".quorvel";
}

std::filesystem::path settings_file(OsKind os) {
    return settings_folder(os) / "settings.json";
}

ordered_json load_settings(const std::filesystem::path& file) {
    std::error_code error;
    // The form with an error code does not throw, so a folder that cannot be examined counts as
    // having no settings.
    if (!std::filesystem::exists(file, error)) {
        return ordered_json::object();
    }
    try {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        // Checked before parsing so that later code, which cuts texts by code points, starts from
        // valid UTF-8.
        if (!text::is_valid_utf8(bytes)) {
            return ordered_json::object();
        }
        ordered_json document = ordered_json::parse(bytes);
        // Valid JSON may also be a list or a number. Replacing those keeps the promise that the
        // result is an object.
        return document.is_object() ? document : ordered_json::object();
    } catch (const std::exception&) {
        return ordered_json::object();
    }
}

std::vector<std::string> clean_recent_text_values(const ordered_json& stored,
                                                  std::size_t max_length) {
    std::vector<std::string> result;
    if (!stored.is_array()) {
        return result;
    }
    for (const ordered_json& element : stored) {
        // Cleaning comes before the comparison, so entries that differ only in outer spaces count
        // as duplicates. The list " a ", "a", "", 7 becomes "a", "7".
        std::string value = text::cut_code_points(text::trim(as_text(element)), max_length);
        if (!value.empty() && std::find(result.begin(), result.end(), value) == result.end()) {
            result.push_back(std::move(value));
        }
        // Tested after each element, so a long list in the file is not read past the limit.
        if (result.size() >= settings::RECENT_TEXT_LIMIT) {
            break;
        }
    }
    return result;
}

std::vector<std::string> add_recent_text_value(std::string_view value,
                                               const std::vector<std::string>& values,
                                               std::size_t max_length) {
    const std::string first = text::cut_code_points(text::trim(value), max_length);
    // A blank value leaves the list as it was, without cleaning it.
    if (first.empty()) {
        return values;
    }
    // The new value goes first, and an older copy of it is skipped as a duplicate below. Adding
    // "b" to "a", "b" therefore gives "b", "a", and the oldest entries drop off at the limit.
    std::vector<std::string> result{first};
    for (const std::string& entry : values) {
        if (result.size() >= settings::RECENT_TEXT_LIMIT) {
            break;
        }
        std::string cleaned = text::cut_code_points(text::trim(entry), max_length);
        if (!cleaned.empty() && std::find(result.begin(), result.end(), cleaned) == result.end()) {
            result.push_back(std::move(cleaned));
        }
    }
    return result;
}

StartingValues starting_values(const ordered_json& stored,
                               const std::filesystem::path& default_output_folder) {
    using namespace settings;
    StartingValues values;
    // For values from a fixed set: the entry must be a string and pass the given test, otherwise
    // the fallback is used. The type is checked first because reading another type as a string
    // would throw.
    const auto kept = [&](const char* key, auto&& accept, std::string_view fallback) {
        if (stored.contains(key) && stored[key].is_string() &&
            accept(stored[key].get<std::string>())) {
            return stored[key].get<std::string>();
        }
        return std::string(fallback);
    };
    values.preset = kept("preset", is_known_goal, DEFAULT_PRESET);
    values.output_format = DEFAULT_OUTPUT_FORMAT;
    if (stored.contains("output_format")) {
        // Case is ignored, so "webp" is accepted and kept as "WEBP". Anything outside the three
        // formats leaves the default set above.
        const std::string format = text::to_upper_ascii(as_text(stored["output_format"]));
        if (format == "JPG" || format == "PNG" || format == "WEBP") {
            values.output_format = format;
        }
    }
    const auto number = [&](const char* key, int fallback, int minimum, int maximum) {
        // A missing key is passed on as null together with the fallback. The result goes back to
        // text because the window keeps its numbers in text variables.
        const ordered_json value = stored.contains(key) ? stored[key] : ordered_json();
        return std::to_string(clamp_int_value(value, fallback, minimum, maximum));
    };
    values.max_width = number("max_width", DEFAULT_MAX_WIDTH, MAX_WIDTH_MIN, MAX_WIDTH_MAX);
    values.quality = number("quality", DEFAULT_QUALITY, QUALITY_MIN, QUALITY_MAX);
    values.target_size = kept("target_size", is_target_size_option, DEFAULT_TARGET_SIZE);
    values.custom_target_kb =
        number("custom_target_kb", DEFAULT_CUSTOM_TARGET_KB, CUSTOM_KB_MIN, CUSTOM_KB_MAX);
    values.output_folder =
        text_or(stored, "output_folder", text::path_to_utf8(default_output_folder));
    values.filename_prefix = text_or(stored, "filename_prefix", "");
    values.watermark_text = text_or(stored, "watermark_text", "");
    values.watermark_position =
        kept("watermark_position", is_watermark_position, DEFAULT_WATERMARK_POSITION);
    values.watermark_size = kept("watermark_size", is_watermark_size, DEFAULT_WATERMARK_SIZE);
    values.recent_prefixes = clean_recent_text_values(
        stored.contains("recent_prefixes") ? stored["recent_prefixes"] : ordered_json(),
        PREFIX_LENGTH_LIMIT);
    values.recent_watermarks = clean_recent_text_values(
        stored.contains("recent_watermarks") ? stored["recent_watermarks"] : ordered_json(),
        WATERMARK_LENGTH_LIMIT);

    // Trimmed for the test only, so a prefix of nothing but spaces is not announced as active
    // although the value itself is kept.
    const bool prefix = !text::trim(text_or(stored, "filename_prefix", "")).empty();
    const bool watermark = !text::trim(text_or(stored, "watermark_text", "")).empty();
    // An empty object is what load_settings() returns on a first start or after a failed read, so
    // both get the opening hint and not a message about restored settings.
    if (stored.empty()) {
        values.status_text = "Add images or import a whole folder to begin.";
    } else if (prefix && watermark) {
        values.status_text =
            "Ready. Your previous settings were restored. File name prefix and watermark text "
            "are still active.";
    } else if (prefix || watermark) {
        values.status_text = std::string("Ready. Your previous settings were restored. ") +
                             (prefix ? "File name prefix" : "Watermark text") + " is still active.";
    } else {
        values.status_text = "Ready. Your previous settings were restored automatically.";
    }
    return values;
}

void save_settings(const StoredSettings& settings, OsKind os) {
    // Ordered JSON keeps the keys in the order they are added here, so the file keeps the same
    // layout from one save to the next.
    ordered_json object = ordered_json::object();
    object["preset"] = settings.preset;
    object["output_format"] = settings.output_format;
    object["max_width"] = settings.max_width;
    object["quality"] = settings.quality;
    object["target_size"] = settings.target_size;
    object["custom_target_kb"] = settings.custom_target_kb;
    object["output_folder"] = settings.output_folder;
    object["filename_prefix"] = settings.filename_prefix;
    object["watermark_text"] = settings.watermark_text;
    object["watermark_position"] = settings.watermark_position;
    object["watermark_size"] = settings.watermark_size;
    object["recent_prefixes"] = settings.recent_prefixes;
    object["recent_watermarks"] = settings.recent_watermarks;
    object["selected_files"] = settings.selected_files;
    object["selected_index"] = settings.selected_index;
    object["window_geometry"] = settings.window_geometry;
    try {
        const std::filesystem::path folder = settings_folder(os);
        // Succeeds when the folder already exists, so the first save and later ones take the same
        // path.
        std::filesystem::create_directories(folder);
        const std::filesystem::path file = settings_file(os);
        std::filesystem::path temporary = file;
        // Turns settings.json into settings.tmp in the same folder, so the rename stays within one
        // file system.
        temporary.replace_extension(".tmp");
        {
            // The inner block closes the stream before the rename, which Windows needs for a file
            // that is still open.
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            // Indents by two spaces and escapes characters outside ASCII, so the file holds plain
            // ASCII.
            out << object.dump(2, ' ', true);
            if (!out) {
                // Leaves before the rename when writing failed, so the previous settings file
                // stays in place.
                return;
            }
        }
        std::filesystem::rename(temporary, file);
    } catch (const std::exception&) {
    }
}

}  // namespace quorvel::ui::store
