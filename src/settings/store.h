#pragma once

// The per-user settings file: where it lives, how it is read and sanitised at start-up, the
// rules of the two recent-text lists, and how the running values are written back.
// Reading and writing never report anything: a damaged file yields the defaults and a failed
// save leaves the previous file as it was.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/platform.h"

namespace quorvel::settings {

// What the settings location depends on, passed in so every system's rule can be checked here.
struct Environment {
    std::filesystem::path home;
    // LOCALAPPDATA; none when the variable is absent.
    std::optional<std::filesystem::path> local_app_data;

    // The running user's home folder and environment.
    static Environment current();
};

// SETTINGS_FOLDER and SETTINGS_FILE.
std::filesystem::path settings_folder(base::OsKind os = base::current_os(),
                                      const Environment& environment = Environment::current());
std::filesystem::path settings_file(base::OsKind os = base::current_os(),
                                    const Environment& environment = Environment::current());

// Values nested deeper than this are dropped when read: the file holds flat keys and lists of
// texts, and a deeper value only costs memory and time.
inline constexpr int MAX_SETTINGS_NESTING = 16;

// The stored object, or an empty object when the file is missing, not a regular file (a FIFO
// or a device is neither read nor waited for), unreadable, or its content is refused by
// parse_settings.
nlohmann::ordered_json load_settings(const std::filesystem::path& file);

// The stored object from the file's bytes, or an empty object when they are not UTF-8, begin
// with a byte-order mark, are not JSON or hold anything but an object. A container that would
// be nested deeper than MAX_SETTINGS_NESTING levels (the object itself is the first) is
// dropped with its key or from its list, and the rest is kept. A number beyond the range of a
// double and a text with a \u escape of an unpaired surrogate are read as null (a key so
// written as ""), so that only that value falls back to its default.
nlohmann::ordered_json parse_settings(std::string_view bytes);

// The eleven control texts and the two recent lists, shared by what start-up produces and what
// a save writes.
struct PanelValues {
    std::string preset;
    std::string output_format;
    std::string max_width;
    std::string quality;
    std::string target_size;
    std::string custom_target_kb;
    std::string output_folder;
    std::string filename_prefix;
    std::string watermark_text;
    std::string watermark_position;
    std::string watermark_size;
    std::vector<std::string> recent_prefixes;
    std::vector<std::string> recent_watermarks;
    // The settings that came after the first sixteen keys, stored after them: the size rule,
    // the goals made besides the chosen one, the name pattern as typed and whether originals
    // that are smaller are kept.
    std::string size_mode;
    std::vector<std::string> further_goals;
    std::string name_pattern;
    bool keep_original_when_smaller = false;
};

// The running values that a save writes, every key.
struct StoredSettings : PanelValues {
    std::vector<std::filesystem::path> selected_files;
    std::int64_t selected_index = 0;
    std::string window_geometry;
    // Where the add and import dialogs last took images from; empty before the first time.
    std::filesystem::path last_image_folder;
};

// What the program starts with, every stored value sanitised on its own. (clang-tidy takes the
// JSON values' noexcept moves, which only check their own invariants, for throwing ones.)
struct StartingValues : PanelValues {  // NOLINT(bugprone-exception-escape)
    // Handed on as stored; the image list decides what it can use of them. An entry written
    // in the escaped form of a path that is not UTF-8 (see settings_object) is handed on as
    // that path's bytes again, so this value may hold texts that are not UTF-8.
    nlohmann::ordered_json selected_files;
    nlohmann::ordered_json selected_index;
    // Only a stored text; any other kind is ignored.
    std::optional<std::string> window_geometry;
    // An absolute path, stored as a text like the image list's paths; empty for anything else.
    // Whether the folder still exists is for the dialog to find out when it opens.
    std::filesystem::path last_image_folder;
    std::string status_text;
};

// Takes the stored object by value: the image list is moved out of it, never copied.
StartingValues read_starting_values(nlohmann::ordered_json stored,
                                    const std::filesystem::path& default_output_folder);

// The start-up steps of the store: create the default output folder (silently; nothing needs
// it yet), load the file and sanitise what it holds.
StartingValues start_up_settings(const std::filesystem::path& file,
                                 const std::filesystem::path& default_output_folder);

std::string start_up_status_text(const nlohmann::ordered_json& stored);

std::vector<std::string> clean_recent_text_values(const nlohmann::ordered_json& stored,
                                                  std::size_t max_length);
std::vector<std::string> add_recent_text_value(std::string_view value,
                                               const std::vector<std::string>& values,
                                               std::size_t max_length);

// Every key in its order, as a save writes them. A path of the image list whose
// name is not valid UTF-8 is written as a NUL character followed by its bytes, with '%' and
// every byte outside printable ASCII as %XX (upper-case hex digits): no real path holds a NUL,
// so the escape can never be mistaken for one, and reading it gives back the same bytes. On
// Windows, where names are UTF-16, a name that has no UTF-8 form is left out instead.
nlohmann::ordered_json settings_object(const StoredSettings& values);

// The exact text of the file: the JSON reader's own indented layout with two spaces (an empty
// list as []), ASCII only with every other character as a \u escape (lower-case hex digits; one
// beyond U+FFFF as its UTF-16 pair), the system's line ends and none after the closing brace.
// None when a text is not valid UTF-8. The object holds texts, whole numbers and lists, as
// settings_object makes it.
std::optional<std::string> format_settings_text(const nlohmann::ordered_json& object,
                                                base::OsKind os);

// Writes the file through settings.tmp in the same folder and a one-step replace. Returns
// whether the new file is in place; on failure the previous file is untouched.
bool save_settings(const StoredSettings& values, const std::filesystem::path& file,
                   base::OsKind os = base::current_os());

}  // namespace quorvel::settings
