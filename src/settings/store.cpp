/*
 * Reads the settings file into starting values for the program and writes the current values back.
 * Reading runs from the file's bytes through a UTF-8 check and a tolerant JSON parse to a
 * document, then key by key to checked fields; saving builds a document from the fields, formats
 * it and replaces the file. Both directions walk the same table, SETTINGS_KEYS, whose rows pair a
 * key with a rule. A file that cannot be read or parsed counts as an empty object, so each key
 * then falls back by its own rule.
 */
#include "settings/store.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "base/overloaded.h"
#include "base/system_file.h"
#include "base/text.h"
#include "settings/catalogue.h"
#include "settings/lenient_json.h"
#include "settings/settings_file_writer.h"

#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

namespace quorvel::settings {

namespace {

using json = nlohmann::ordered_json;

// A stored value as text: a text as it is, a whole number as its decimal digits. Other kinds
// have no text form here, so whatever reads them takes its default.
std::optional<std::string> stored_text(const json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Tested before the signed case because is_number_integer is also true for unsigned values;
    // read as signed, 18446744073709551615 would come out as -1.
    if (value.is_number_unsigned()) {
        return std::to_string(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return std::to_string(value.get<std::int64_t>());
    }
    return std::nullopt;
}

// Reading the file.

// Opened without blocking and checked on the open descriptor: opening a FIFO for reading
// waits for a writer, and a device may never end, so only a regular file is read. On Windows
// the open file may still be replaced, so that reading never keeps a save from taking place.
std::optional<std::string> read_regular_file(const std::filesystem::path& file) {
#if defined(_WIN32)
    const base::FileDescriptor descriptor = base::open_file(file, base::READ_WITHOUT_WAITING);
#else
    // O_NOCTTY keeps a terminal device opened by this path from becoming the process's controlling
    // terminal before the check below turns it away.
    const base::FileDescriptor descriptor = base::open_file(file, O_RDONLY | O_NONBLOCK | O_NOCTTY);
#endif
    if (!descriptor.is_open()) {
        return std::nullopt;
    }
    const std::optional<base::FileStatus> status = base::file_status(descriptor);
    if (!status || !status->regular) {
        return std::nullopt;
    }
    std::string bytes;
    // The size only reserves memory, with a negative one taken as 0; the reading itself goes on to
    // the end of the file, whatever size was reported.
    bytes.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, status->size)));
    // A true result here is an error, and the bytes read up to then are dropped, so half a file is
    // never parsed.
    if (base::read_to_end(descriptor, bytes)) {
        return std::nullopt;
    }
    return bytes;
}

// Paths of the image list.

constexpr char ESCAPED_PATH_MARK = '\0';

// The text under which a path is stored, or none on Windows when the conversion throws. Elsewhere
// a path is any run of bytes, and the JSON writer refuses text that is not UTF-8, so such a path
// gets the mark and then percent escapes. A POSIX path cannot contain a zero byte, so an ordinary
// path is never mistaken for a marked one.
std::optional<std::string> stored_path_text(const std::filesystem::path& path) {
#if defined(_WIN32)
    try {
        return base::path_to_utf8(path);
    } catch (...) {
        return std::nullopt;
    }
#else
    const std::string& bytes = path.native();
    if (base::is_valid_utf8(bytes)) {
        return bytes;
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string escaped(1, ESCAPED_PATH_MARK);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // The percent sign is escaped too, as %25, or a name that really contains "%41" would come
        // back as "A".
        if (byte >= 0x20 && byte <= 0x7E && byte != '%') {
            escaped.push_back(c);
        } else {
            escaped.push_back('%');
            // High half first: byte 0xE9 gives 14 and 9, written as %E9. The unsigned copy of the
            // character keeps both indexes within 0 to 15.
            escaped.push_back(HEX[byte >> 4]);
            escaped.push_back(HEX[byte & 0xF]);
        }
    }
    return escaped;
#endif
}

#if !defined(_WIN32)
bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that is_hex_digit accepted. Setting bit 0x20 turns a capital into its small
// letter, so 'F' and 'f' both give 5 + 10 = 15.
int hex_value(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}
#endif

// The bytes of a path written in the escaped form, or none when the escape is broken.
std::optional<std::string> escaped_path_bytes(std::string_view text) {
#if defined(_WIN32)
    (void)text;
    // stored_path_text never writes the escaped form on Windows, so a marked entry in a file
    // brought from another system counts as broken here.
    return std::nullopt;
#else
    std::string bytes;
    // Starts at 1 to pass over the mark, which the caller has already checked.
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes.push_back(text[i]);
            continue;
        }
        // Two hex digits must follow the percent sign; a text that ends in "%4" makes the whole
        // path none rather than a guess at its end.
        if (i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2])) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
        i += 2;
    }
    // "%00" decodes to a zero byte, at which the system calls would end the path and so name a
    // different file.
    if (bytes.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return bytes;
#endif
}

// Escaped entries become their bytes again; a broken one becomes null, which the image list
// passes over like any entry that is not a text.
void restore_escaped_paths(json& files) {
    if (!files.is_array()) {
        return;
    }
    for (json& entry : files) {
        if (!entry.is_string()) {
            continue;
        }
        const std::string& stored = entry.get_ref<const std::string&>();
        if (stored.empty() || stored.front() != ESCAPED_PATH_MARK) {
            continue;
        }
        // `stored` refers into `entry`, so the bytes are decoded into a string of their own before
        // the entry is overwritten.
        if (std::optional<std::string> bytes = escaped_path_bytes(stored)) {
            entry = std::move(*bytes);
        } else {
            entry = nullptr;
        }
    }
}

// The stored folder, or an empty path when the value is no text, has a broken escape, contains a
// zero byte or is relative.
std::filesystem::path stored_folder(const json& value) {
    if (!value.is_string()) {
        return {};
    }
    const std::string& stored = value.get_ref<const std::string&>();
    std::optional<std::string> bytes = stored;
    if (!stored.empty() && stored.front() == ESCAPED_PATH_MARK) {
        bytes = escaped_path_bytes(stored);
    }
    if (!bytes || bytes->find('\0') != std::string::npos) {
        return {};
    }
    std::filesystem::path folder = base::path_from_utf8(*bytes);
    // A relative path would depend on the folder the program happens to be started in.
    return folder.is_absolute() ? folder : std::filesystem::path();
}

// The value under a key, or a shared null when the key is absent or `stored` is no object. The
// result is a reference and no copy, so a found value must not be used after `stored` is gone.
const json& stored_value(const json& stored, std::string_view key) {
    static const json missing;
    if (!stored.is_object()) {
        return missing;
    }
    const auto found = stored.find(key);
    return found == stored.end() ? missing : *found;
}

bool contains(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// How each key is written and read back.

using TextField = std::string PanelValues::*;
using ListField = std::vector<std::string> PanelValues::*;
using FlagField = bool PanelValues::*;

// Kept when it names an entry of its catalogue list, else the default.
struct Choice {
    // A pointer to a member of PanelValues. The same pointer is applied to StartingValues when
    // reading and to StoredSettings when saving, so both must keep PanelValues as a base.
    TextField field;
    bool (*is_known)(std::string_view);
    std::string_view fallback;
    // Turns the stored text into capitals before the lookup, which suits only a list whose names
    // are all capitals, such as JPG, PNG and WEBP.
    bool upper_case;
};

// A whole number limited to its range, as decimal text.
struct Number {
    // The field holds text although the limits are numbers, so the value is also saved as a JSON
    // text.
    TextField field;
    int fallback;
    int minimum;
    int maximum;
};

// The default output folder is known only at run time, so the constant table names it by this mark
// and read_starting_values puts in the path it was given.
enum class TextDefault { Empty, DefaultOutputFolder };

// Any text, unchecked.
struct FreeText {
    TextField field;
    TextDefault fallback;
};

// `max_length` limits each text; how many texts are kept is RECENT_TEXT_LIMIT, the same for every
// list.
struct RecentList {
    ListField field;
    std::size_t max_length;
};

// The image list reads these two itself; the store hands them on unchanged.
struct SelectedFiles {};
// These rules carry no member pointer because their fields differ between the two directions: the
// image list, for one, is JSON when read and a list of paths when saved. The type alone picks the
// branch in each visit.
struct SelectedIndex {};

// Used only when it is a text; whether the text is a geometry is the window's business.
struct WindowGeometry {};

// A folder written like the image list's paths; kept only when it is absolute.
struct LastImageFolder {};

// The names of goals that have settings of their own, once each, in the order stored.
struct GoalList {
    ListField field;
};

// True only when stored as true.
struct Flag {
    FlagField field;
};

using ReadBack = std::variant<Choice, Number, FreeText, RecentList, SelectedFiles, SelectedIndex,
                              WindowGeometry, LastImageFolder, GoalList, Flag>;

// One row serves both reading and saving, so a new key with an existing kind of rule needs only a
// row here. A new kind of rule must be added to ReadBack, and neither visit compiles until it has
// a branch for it.
struct SettingsKey {
    std::string_view name;
    ReadBack read_back;
};

// Every key, in the order in which the file holds them.
const SettingsKey SETTINGS_KEYS[] = {
    {"preset", Choice{&PanelValues::preset, is_known_goal, DEFAULT_PRESET, false}},
    {"output_format",
     Choice{&PanelValues::output_format, is_output_format, DEFAULT_OUTPUT_FORMAT, true}},
    {"max_width", Number{&PanelValues::max_width, DEFAULT_MAX_WIDTH, MAX_WIDTH_MIN, MAX_WIDTH_MAX}},
    {"quality", Number{&PanelValues::quality, DEFAULT_QUALITY, QUALITY_MIN, QUALITY_MAX}},
    {"target_size",
     Choice{&PanelValues::target_size, is_target_size_option, DEFAULT_TARGET_SIZE, false}},
    {"custom_target_kb", Number{&PanelValues::custom_target_kb, DEFAULT_CUSTOM_TARGET_KB,
                                CUSTOM_KB_MIN, CUSTOM_KB_MAX}},
    {"output_folder", FreeText{&PanelValues::output_folder, TextDefault::DefaultOutputFolder}},
    {"filename_prefix", FreeText{&PanelValues::filename_prefix, TextDefault::Empty}},
    {"watermark_text", FreeText{&PanelValues::watermark_text, TextDefault::Empty}},
    {"watermark_position", Choice{&PanelValues::watermark_position, is_watermark_position,
                                  DEFAULT_WATERMARK_POSITION, false}},
    {"watermark_size",
     Choice{&PanelValues::watermark_size, is_watermark_size, DEFAULT_WATERMARK_SIZE, false}},
    {"recent_prefixes", RecentList{&PanelValues::recent_prefixes, PREFIX_LENGTH_LIMIT}},
    {"recent_watermarks", RecentList{&PanelValues::recent_watermarks, WATERMARK_LENGTH_LIMIT}},
    {"selected_files", SelectedFiles{}},
    {"selected_index", SelectedIndex{}},
    {"window_geometry", WindowGeometry{}},
    {"last_image_folder", LastImageFolder{}},
    {"size_mode", Choice{&PanelValues::size_mode, is_size_mode, DEFAULT_SIZE_MODE, false}},
    {"further_goals", GoalList{&PanelValues::further_goals}},
    {"name_pattern", FreeText{&PanelValues::name_pattern, TextDefault::Empty}},
    {"keep_original_when_smaller", Flag{&PanelValues::keep_original_when_smaller}},
};

std::vector<std::string> read_goal_list(const json& value) {
    std::vector<std::string> goals;
    if (!value.is_array()) {
        return goals;
    }
    for (const json& entry : value) {
        if (!entry.is_string()) {
            continue;
        }
        const std::string& name = entry.get_ref<const std::string&>();
        // find_preset has no preset for "Custom", so that name is dropped along with unknown ones.
        // A name stored twice keeps its first place.
        if (find_preset(name) && !contains(goals, name)) {
            goals.push_back(name);
        }
    }
    return goals;
}

std::string read_choice(const json& value, const Choice& rule) {
    std::optional<std::string> name = stored_text(value);
    if (name && rule.upper_case) {
        // Must come before the lookup, which compares names exactly: a stored "png" is found as
        // "PNG" and kept in that form.
        name = base::to_upper_ascii(*name);
    }
    return name && rule.is_known(*name) ? *name : std::string(rule.fallback);
}

}  // namespace

Environment Environment::current() {
    Environment environment;
#if defined(_WIN32)
    if (auto profile = base::environment_path("USERPROFILE")) {
        environment.home = *profile;
    } else if (auto drive = base::environment_path("HOMEDRIVE")) {
        // HOMEPATH begins with a backslash, so joining keeps the drive and takes the rest from it:
        // "C:" and "\Users\me" give "C:\Users\me". Without HOMEPATH the home is the root of the
        // drive.
        environment.home = *drive / base::environment_path("HOMEPATH").value_or("\\");
    }
    environment.local_app_data = base::environment_path("LOCALAPPDATA");
#else
    if (auto home = base::environment_path("HOME")) {
        environment.home = *home;
    } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir) {
        // getpwuid returns storage that a later call may overwrite, so the folder is copied out at
        // once.
        environment.home = entry->pw_dir;
    }
    // Read on this side too, because settings_folder follows the system it is given as an
    // argument, not the one the program was built for.
    environment.local_app_data = base::environment_path("LOCALAPPDATA");
#endif
    return environment;
}

std::filesystem::path settings_folder(base::OsKind os, const Environment& environment) {
    if (os == base::OsKind::Windows) {
        // An empty variable would put the file under whatever folder the program started in.
        const bool has_local_app_data =
            environment.local_app_data && !environment.local_app_data->empty();
        return (has_local_app_data ? *environment.local_app_data : environment.home) / "Quorvel";
    }
    return environment.home / ".quorvel";
}

std::filesystem::path settings_file(base::OsKind os, const Environment& environment) {
    return settings_folder(os, environment) / "settings.json";
}

// The stored settings, always as an object. A missing file, an unreadable one and any exception on
// the way give an empty one, so a first start and a damaged file look the same to the caller.
json load_settings(const std::filesystem::path& file) {
    try {
        const std::optional<std::string> bytes = read_regular_file(file);
        return bytes ? parse_settings(*bytes) : json::object();
    } catch (...) {
        return json::object();
    }
}

json parse_settings(std::string_view bytes) {
    try {
        // The byte order mark needs a test of its own because its three bytes are valid UTF-8.
        if (bytes.starts_with("\xEF\xBB\xBF") || !base::is_valid_utf8(bytes)) {
            return json::object();
        }
        std::optional<json> document = parse_lenient_json(bytes, MAX_SETTINGS_NESTING);
        // Valid JSON with another outermost value, such as a list, is refused too; the callers
        // look up keys.
        if (!document || !document->is_object()) {
            return json::object();
        }
        return std::move(*document);
    } catch (...) {
        return json::object();
    }
}

// Takes the document by value because the image list is moved out of it. Walks the table once and
// fills one field for each row, so keys in the file that are not in the table are ignored here.
StartingValues read_starting_values(json stored,
                                    const std::filesystem::path& default_output_folder) {
    StartingValues start;
    start.status_text = start_up_status_text(stored);
    for (const SettingsKey& key : SETTINGS_KEYS) {
        // An absent key is read as null and so gets the same default as a value of the wrong kind.
        // It is made anew for each key because a branch may move from it.
        json missing;
        const auto found = stored.find(key.name);
        json& value = found == stored.end() ? missing : *found;
        std::visit(base::Overloaded{
                       [&](const Choice& rule) { start.*rule.field = read_choice(value, rule); },
                       [&](const Number& rule) {
                           start.*rule.field = std::to_string(
                               clamp_int_value(value, rule.fallback, rule.minimum, rule.maximum));
                       },
                       [&](const FreeText& rule) {
                           // Only a missing value or one without a text form gets the default; a
                           // stored empty text stays empty, for the output folder too.
                           start.*rule.field = stored_text(value).value_or(
                               rule.fallback == TextDefault::DefaultOutputFolder
                                   ? base::path_to_utf8(default_output_folder)
                                   : std::string());
                       },
                       [&](const RecentList& rule) {
                           start.*rule.field = clean_recent_text_values(value, rule.max_length);
                       },
                       [&](SelectedFiles) {
                           start.selected_files = std::move(value);
                           // Decoded entries may hold bytes that are not UTF-8, so this list
                           // cannot be written out as it is; settings_object encodes the paths
                           // afresh.
                           restore_escaped_paths(start.selected_files);
                       },
                       [&](SelectedIndex) { start.selected_index = value; },
                       [&](WindowGeometry) {
                           if (value.is_string()) {
                               start.window_geometry = value.get<std::string>();
                           }
                       },
                       [&](LastImageFolder) { start.last_image_folder = stored_folder(value); },
                       [&](const GoalList& rule) { start.*rule.field = read_goal_list(value); },
                       [&](const Flag& rule) {
                           // The kind is checked first because get<bool> throws for anything but a
                           // boolean. A stored 1 or "true" therefore reads as false.
                           start.*rule.field = value.is_boolean() && value.get<bool>();
                       },
                   },
                   key.read_back);
    }
    return start;
}

StartingValues start_up_settings(const std::filesystem::path& file,
                                 const std::filesystem::path& default_output_folder) {
    std::error_code error;
    // The error is left unread on purpose of the flow: start-up goes on with the stored settings
    // even when the folder cannot be made.
    std::filesystem::create_directories(default_output_folder, error);
    return read_starting_values(load_settings(file), default_output_folder);
}

std::string start_up_status_text(const json& stored) {
    // load_settings gives an empty object for a missing or unusable file, so both cases show the
    // first-start text.
    if (!stored.is_object() || stored.empty()) {
        return "Add images or import a whole folder to begin.";
    }
    // The stored text alone decides, even one that the file-name rules would reduce to nothing.
    const auto is_active = [&](std::string_view key) {
        // A number counts as text here, so a stored prefix of 2024 is active, while an absent key
        // or one with only white space is not.
        return !base::trim(stored_text(stored_value(stored, key)).value_or("")).empty();
    };
    const bool prefix_active = is_active("filename_prefix");
    const bool watermark_active = is_active("watermark_text");
    if (prefix_active && watermark_active) {
        return "Ready. Your previous settings were restored. File name prefix and watermark text "
               "are still active.";
    }
    if (prefix_active) {
        return "Ready. Your previous settings were restored. File name prefix is still active.";
    }
    if (watermark_active) {
        return "Ready. Your previous settings were restored. Watermark text is still active.";
    }
    return "Ready. Your previous settings were restored automatically.";
}

std::vector<std::string> clean_recent_text_values(const json& stored, std::size_t max_length) {
    std::vector<std::string> values;
    if (!stored.is_array()) {
        return values;
    }
    for (const json& element : stored) {
        const std::optional<std::string> value = stored_text(element);
        if (!value) {
            continue;
        }
        // Trimmed and cut before the comparison, so two long texts that differ only beyond
        // `max_length` become one entry.
        std::string entry = base::trim_and_cut(*value, max_length);
        if (!entry.empty() && !contains(values, entry)) {
            values.push_back(std::move(entry));
        }
        // Checked after each addition, so the reading stops at the fourth good entry; skipped ones
        // do not use up a place.
        if (values.size() >= RECENT_TEXT_LIMIT) {
            break;
        }
    }
    return values;
}

// Puts a value at the front of a recent list and returns the new list, leaving `values` untouched.
// With a limit of 4, adding "e" to a, b, c, d gives e, a, b, c, and adding "c" gives c, a, b, d.
std::vector<std::string> add_recent_text_value(std::string_view value,
                                               const std::vector<std::string>& values,
                                               std::size_t max_length) {
    std::string first = base::trim_and_cut(value, max_length);
    // Nothing is left to add, so the old list goes back as it was, without the cleaning done
    // below.
    if (first.empty()) {
        return values;
    }
    std::vector<std::string> result{std::move(first)};
    for (const std::string& old : values) {
        if (result.size() >= RECENT_TEXT_LIMIT) {
            break;
        }
        std::string entry = base::trim_and_cut(old, max_length);
        // Also skips the older copy of the new value, which is how a repeated value moves to the
        // front instead of appearing twice.
        if (!entry.empty() && !contains(result, entry)) {
            result.push_back(std::move(entry));
        }
    }
    return result;
}

// The document to be saved, the reverse of read_starting_values. The ordered JSON type keeps keys
// as they are inserted, so the table's order becomes the file's order.
json settings_object(const StoredSettings& values) {
    json object = json::object();
    for (const SettingsKey& key : SETTINGS_KEYS) {
        object[std::string(key.name)] = std::visit(
            base::Overloaded{
                [&](const Choice& rule) { return json(values.*rule.field); },
                [&](const Number& rule) { return json(values.*rule.field); },
                [&](const FreeText& rule) { return json(values.*rule.field); },
                [&](const RecentList& rule) { return json(values.*rule.field); },
                [&](SelectedFiles) {
                    // Made as an array from the start, so an empty image list is written as [] and
                    // not as null.
                    json files = json::array();
                    for (const std::filesystem::path& file : values.selected_files) {
                        // A path without a text form is left out, and the rest of the list is
                        // still saved.
                        if (std::optional<std::string> stored = stored_path_text(file)) {
                            files.push_back(std::move(*stored));
                        }
                    }
                    return files;
                },
                [&](SelectedIndex) { return json(values.selected_index); },
                [&](WindowGeometry) { return json(values.window_geometry); },
                [&](LastImageFolder) {
                    // No folder is written as an empty text, which stored_folder turns back into
                    // an empty path because it is not absolute.
                    return json(
                        values.last_image_folder.empty()
                            ? std::string()
                            : stored_path_text(values.last_image_folder).value_or(std::string()));
                },
                [&](const GoalList& rule) { return json(values.*rule.field); },
                [&](const Flag& rule) { return json(values.*rule.field); },
            },
            key.read_back);
    }
    return object;
}

std::optional<std::string> format_settings_text(const json& object, base::OsKind os) {
    std::string text;
    try {
        // Every character outside printable ASCII as an escape.
        text = object.dump(2, ' ', true);
    } catch (const json::type_error&) {
        return std::nullopt;  // a text that is not UTF-8
    }
    const std::string_view eol = base::line_end(os);
    if (eol == "\n") {
        return text;
    }
    // Every line break is one of the layout's: a text holds its own as an escape.
    std::string out;
    // Only an estimate of the added characters: 800 bytes reserve 900, enough for 100 line breaks
    // that each grow by one. The string grows by itself when there are more.
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\n') {
            out += eol;
        } else {
            out += c;
        }
    }
    return out;
}

// Returns whether the file now holds the values. The whole text is built before the disk is
// touched, so values that cannot be formatted leave the old file as it was.
bool save_settings(const StoredSettings& values, const std::filesystem::path& file,
                   base::OsKind os) {
    try {
        const std::optional<std::string> contents =
            format_settings_text(settings_object(values), os);
        if (!contents) {
            return false;
        }
        // A bare file name has no parent folder, and there is nothing to create for it.
        if (const std::filesystem::path folder = file.parent_path(); !folder.empty()) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            // The error decides, not the return value, since create_directories also returns false
            // when the folder already exists.
            if (error) {
                return false;
            }
        }
        std::filesystem::path temporary = file;
        // settings.json is written through settings.tmp beside it; the same folder keeps both on
        // one file system, which a rename needs. The name is fixed, so a file left by a failed
        // save is overwritten by the next one.
        temporary.replace_extension(".tmp");
        return replace_file_contents(file, temporary, *contents, os);
    } catch (...) {
        return false;
    }
}

}  // namespace quorvel::settings
