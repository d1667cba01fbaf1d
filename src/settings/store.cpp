#include "settings/store.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <variant>

#include "settings/catalogue.h"
#include "settings/settings_file_writer.h"
#include "settings/text.h"

#if defined(_WIN32)
#include <cwchar>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace quorvel::settings {

namespace {

using json = nlohmann::ordered_json;

#if defined(_WIN32)
std::optional<std::filesystem::path> environment_path(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    if (value == nullptr || *value == L'\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}
#else
std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}
#endif

// A stored value as text: a text as it is, a whole number as its decimal digits. Other kinds
// have no text form here, so whatever reads them takes its default.
std::optional<std::string> stored_text(const json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_number_unsigned()) {
        return std::to_string(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return std::to_string(value.get<std::int64_t>());
    }
    return std::nullopt;
}

const json& stored_value(const json& stored, std::string_view key) {
    static const json missing;
    if (!stored.is_object()) {
        return missing;
    }
    const auto found = stored.find(key);
    return found == stored.end() ? missing : *found;
}

bool is_output_format(std::string_view value) {
    return std::find(std::begin(OUTPUT_FORMATS), std::end(OUTPUT_FORMATS), value) !=
           std::end(OUTPUT_FORMATS);
}

std::string recent_entry(std::string_view value, std::size_t max_length) {
    return text::cut_code_points(text::trim(value), max_length);
}

bool contains(const std::vector<std::string>& values, const std::string& value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// How each of the sixteen keys is written and read back.

// Kept when it names an entry of its catalogue list, else the default.
struct Choice {
    std::string PanelValues::*field;
    bool (*is_known)(std::string_view);
    std::string_view fallback;
    bool upper_case;
};

// A whole number limited to its range, as decimal text.
struct Number {
    std::string PanelValues::*field;
    int fallback;
    int minimum;
    int maximum;
};

enum class TextDefault { Empty, DefaultOutputFolder };

// Any text, unchecked.
struct FreeText {
    std::string PanelValues::*field;
    TextDefault fallback;
};

struct RecentList {
    std::vector<std::string> PanelValues::*field;
    std::size_t max_length;
};

// The image list reads these two itself; the store hands them on unchanged.
struct SelectedFiles {};
struct SelectedIndex {};

// Used only when it is a text; whether the text is a geometry is the window's business.
struct WindowGeometry {};

using ReadBack = std::variant<Choice, Number, FreeText, RecentList, SelectedFiles, SelectedIndex,
                              WindowGeometry>;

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
};

template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

std::string read_choice(const json& value, const Choice& rule) {
    std::optional<std::string> name = stored_text(value);
    if (name && rule.upper_case) {
        name = text::to_upper_ascii(*name);
    }
    return name && rule.is_known(*name) ? *name : std::string(rule.fallback);
}

// Texts escaped so that the file holds printable ASCII only.
void append_code_unit_escape(std::string& out, char32_t unit) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += HEX[(unit >> shift) & 0xF];
    }
}

bool append_json_text(std::string& out, const std::string& value) {
    if (!text::is_valid_utf8(value)) {
        return false;
    }
    out += '"';
    for (const char32_t c : text::to_code_points(value)) {
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\b':
                out += "\\b";
                break;
            case U'\f':
                out += "\\f";
                break;
            default:
                if (c >= 0x20 && c <= 0x7E) {
                    out += static_cast<char>(c);
                } else if (c > 0xFFFF) {
                    const char32_t offset = c - 0x10000;
                    append_code_unit_escape(out, 0xD800 + (offset >> 10));
                    append_code_unit_escape(out, 0xDC00 + (offset & 0x3FF));
                } else {
                    append_code_unit_escape(out, c);
                }
        }
    }
    out += '"';
    return true;
}

bool append_json_value(std::string& out, const json& value, int depth, std::string_view eol) {
    const std::string inner(static_cast<std::size_t>(depth + 1) * 2, ' ');
    const std::string outer(static_cast<std::size_t>(depth) * 2, ' ');
    if (value.is_object() || value.is_array()) {
        const bool is_object = value.is_object();
        if (value.empty()) {
            out += is_object ? "{}" : "[]";
            return true;
        }
        out += is_object ? '{' : '[';
        out += eol;
        std::size_t remaining = value.size();
        for (auto it = value.begin(); it != value.end(); ++it) {
            out += inner;
            if (is_object) {
                if (!append_json_text(out, it.key())) {
                    return false;
                }
                out += ": ";
            }
            if (!append_json_value(out, *it, depth + 1, eol)) {
                return false;
            }
            if (--remaining > 0) {
                out += ',';
            }
            out += eol;
        }
        out += outer;
        out += is_object ? '}' : ']';
        return true;
    }
    if (value.is_string()) {
        return append_json_text(out, value.get_ref<const std::string&>());
    }
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        return false;
    }
    out += value.dump();
    return true;
}

}  // namespace

Environment Environment::current() {
    Environment environment;
#if defined(_WIN32)
    if (auto profile = environment_path(L"USERPROFILE")) {
        environment.home = *profile;
    } else if (auto drive = environment_path(L"HOMEDRIVE")) {
        environment.home = *drive / environment_path(L"HOMEPATH").value_or("\\");
    }
    environment.local_app_data = environment_path(L"LOCALAPPDATA");
#else
    if (auto home = environment_path("HOME")) {
        environment.home = *home;
    } else if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir) {
        environment.home = entry->pw_dir;
    }
    environment.local_app_data = environment_path("LOCALAPPDATA");
#endif
    return environment;
}

std::filesystem::path settings_folder(OsKind os, const Environment& environment) {
    if (os == OsKind::Windows) {
        // An empty variable would put the file under whatever folder the program started in.
        const bool has_local_app_data =
            environment.local_app_data && !environment.local_app_data->empty();
        return (has_local_app_data ? *environment.local_app_data : environment.home) / "Quorvel";
    }
    return environment.home / ".quorvel";
}

std::filesystem::path settings_file(OsKind os, const Environment& environment) {
    return settings_folder(os, environment) / "settings.json";
}

json load_settings(const std::filesystem::path& file) {
    try {
        std::error_code error;
        if (!std::filesystem::exists(file, error)) {
            return json::object();
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            return json::object();
        }
        const std::string bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
        if (bytes.starts_with("\xEF\xBB\xBF") || !text::is_valid_utf8(bytes)) {
            return json::object();
        }
        json document = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
        return document.is_object() ? document : json::object();
    } catch (...) {
        return json::object();
    }
}

StartingValues read_starting_values(const json& stored,
                                    const std::filesystem::path& default_output_folder) {
    StartingValues start;
    for (const SettingsKey& key : SETTINGS_KEYS) {
        const json& value = stored_value(stored, key.name);
        std::visit(Overloaded{
                       [&](const Choice& rule) { start.*rule.field = read_choice(value, rule); },
                       [&](const Number& rule) {
                           start.*rule.field = std::to_string(
                               clamp_int_value(value, rule.fallback, rule.minimum, rule.maximum));
                       },
                       [&](const FreeText& rule) {
                           start.*rule.field = stored_text(value).value_or(
                               rule.fallback == TextDefault::DefaultOutputFolder
                                   ? text::path_to_utf8(default_output_folder)
                                   : std::string());
                       },
                       [&](const RecentList& rule) {
                           start.*rule.field = clean_recent_text_values(value, rule.max_length);
                       },
                       [&](SelectedFiles) { start.selected_files = value; },
                       [&](SelectedIndex) { start.selected_index = value; },
                       [&](WindowGeometry) {
                           if (value.is_string()) {
                               start.window_geometry = value.get<std::string>();
                           }
                       },
                   },
                   key.read_back);
    }
    start.status_text = start_up_status_text(stored);
    return start;
}

StartingValues start_up_settings(const std::filesystem::path& file,
                                 const std::filesystem::path& default_output_folder) {
    std::error_code error;
    std::filesystem::create_directories(default_output_folder, error);
    return read_starting_values(load_settings(file), default_output_folder);
}

std::string start_up_status_text(const json& stored) {
    if (!stored.is_object() || stored.empty()) {
        return "Add images or import a whole folder to begin.";
    }
    // The stored text alone decides, even one that the file-name rules would reduce to nothing.
    const auto is_active = [&](std::string_view key) {
        return !text::trim(stored_text(stored_value(stored, key)).value_or("")).empty();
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
        std::string entry = recent_entry(*value, max_length);
        if (!entry.empty() && !contains(values, entry)) {
            values.push_back(std::move(entry));
        }
        if (values.size() >= RECENT_TEXT_LIMIT) {
            break;
        }
    }
    return values;
}

std::vector<std::string> add_recent_text_value(std::string_view value,
                                               const std::vector<std::string>& values,
                                               std::size_t max_length) {
    std::string first = recent_entry(value, max_length);
    if (first.empty()) {
        return values;
    }
    std::vector<std::string> result{std::move(first)};
    for (const std::string& old : values) {
        if (result.size() >= RECENT_TEXT_LIMIT) {
            break;
        }
        std::string entry = recent_entry(old, max_length);
        if (!entry.empty() && !contains(result, entry)) {
            result.push_back(std::move(entry));
        }
    }
    return result;
}

json settings_object(const StoredSettings& values) {
    json object = json::object();
    for (const SettingsKey& key : SETTINGS_KEYS) {
        object[std::string(key.name)] =
            std::visit(Overloaded{
                           [&](const Choice& rule) { return json(values.*rule.field); },
                           [&](const Number& rule) { return json(values.*rule.field); },
                           [&](const FreeText& rule) { return json(values.*rule.field); },
                           [&](const RecentList& rule) { return json(values.*rule.field); },
                           [&](SelectedFiles) {
                               json files = json::array();
                               for (const std::filesystem::path& file : values.selected_files) {
                                   files.push_back(text::path_to_utf8(file));
                               }
                               return files;
                           },
                           [&](SelectedIndex) { return json(values.selected_index); },
                           [&](WindowGeometry) { return json(values.window_geometry); },
                       },
                       key.read_back);
    }
    return object;
}

std::optional<std::string> format_settings_text(const json& object, OsKind os) {
    std::string out;
    if (!append_json_value(out, object, 0, line_end(os))) {
        return std::nullopt;
    }
    return out;
}

bool save_settings(const StoredSettings& values, const std::filesystem::path& file, OsKind os) {
    try {
        const std::optional<std::string> contents =
            format_settings_text(settings_object(values), os);
        if (!contents) {
            return false;
        }
        if (const std::filesystem::path folder = file.parent_path(); !folder.empty()) {
            std::error_code error;
            std::filesystem::create_directories(folder, error);
            if (error) {
                return false;
            }
        }
        std::filesystem::path temporary = file;
        temporary.replace_extension(".tmp");
        return replace_file_contents(file, temporary, *contents, os);
    } catch (...) {
        return false;
    }
}

}  // namespace quorvel::settings
