#pragma once

// The fixed catalogue of goals, formats, limits and choices, and the checks of typed numbers.
// Everything here is constant for the whole run.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::settings {

// The project's version, which the build passes from its one definition.
inline constexpr std::string_view APP_VERSION = QUORVEL_VERSION;
inline constexpr std::string_view DEFAULT_OUTPUT_FOLDER_NAME = "Quorvel Output";

inline constexpr int MAX_WIDTH_MIN = 300;
inline constexpr int MAX_WIDTH_MAX = 6000;
inline constexpr int QUALITY_MIN = 40;
inline constexpr int QUALITY_MAX = 95;
inline constexpr int CUSTOM_KB_MIN = 50;
inline constexpr int CUSTOM_KB_MAX = 10000;
inline constexpr std::size_t RECENT_TEXT_LIMIT = 4;
inline constexpr std::size_t PREFIX_LENGTH_LIMIT = 60;
inline constexpr std::size_t WATERMARK_LENGTH_LIMIT = 80;

// Accepted input files, by their last extension in lower case.
inline constexpr std::string_view SUPPORTED_EXTENSIONS[] = {".jpg",  ".jpeg", ".png", ".webp",
                                                            ".heic", ".heif", ".hif", ".avif"};
bool is_supported_extension(const std::filesystem::path& path);

// The choices of a list, parsed where a text enters (the window, the command line, the settings
// file) so that the rest of the program switches on them; each list of names is in the order of
// its enum, and the names are what is shown, stored and written.
enum class OutputFormat { Jpg, Png, Webp };
inline constexpr std::string_view OUTPUT_FORMATS[] = {"JPG", "PNG", "WEBP"};

enum class WatermarkPosition { BottomRight, BottomLeft, TopRight, TopLeft, Center };
inline constexpr std::string_view WATERMARK_POSITION_OPTIONS[] = {
    "Bottom right", "Bottom left", "Top right", "Top left", "Center"};

enum class WatermarkSize { Small, Normal, Large };
inline constexpr std::string_view WATERMARK_SIZE_OPTIONS[] = {"Small", "Normal", "Large"};

// How a picture's size is limited: "Max width" limits its width alone (a tall picture keeps its
// height); "Longest side" limits the longer of its two sides, so a portrait photo stays within
// a marketplace's limit too.
enum class SizeMode { MaxWidth, LongestSide };
inline constexpr std::string_view SIZE_MODE_OPTIONS[] = {"Max width", "Longest side"};

constexpr std::string_view name_of(OutputFormat format) {
    return OUTPUT_FORMATS[static_cast<std::size_t>(format)];
}
constexpr std::string_view name_of(WatermarkPosition position) {
    return WATERMARK_POSITION_OPTIONS[static_cast<std::size_t>(position)];
}
constexpr std::string_view name_of(WatermarkSize size) {
    return WATERMARK_SIZE_OPTIONS[static_cast<std::size_t>(size)];
}
constexpr std::string_view name_of(SizeMode mode) {
    return SIZE_MODE_OPTIONS[static_cast<std::size_t>(mode)];
}

// The choice whose name is exactly `name`; none for any other text.
template <typename Choice, std::size_t Count>
constexpr std::optional<Choice> choice_named(const std::string_view (&names)[Count],
                                             std::string_view name) {
    for (std::size_t i = 0; i < Count; ++i) {
        if (names[i] == name) {
            return static_cast<Choice>(i);
        }
    }
    return std::nullopt;
}
constexpr std::optional<OutputFormat> parse_output_format(std::string_view name) {
    return choice_named<OutputFormat>(OUTPUT_FORMATS, name);
}
constexpr std::optional<WatermarkPosition> parse_watermark_position(std::string_view name) {
    return choice_named<WatermarkPosition>(WATERMARK_POSITION_OPTIONS, name);
}
constexpr std::optional<WatermarkSize> parse_watermark_size(std::string_view name) {
    return choice_named<WatermarkSize>(WATERMARK_SIZE_OPTIONS, name);
}
constexpr std::optional<SizeMode> parse_size_mode(std::string_view name) {
    return choice_named<SizeMode>(SIZE_MODE_OPTIONS, name);
}
bool is_output_format(std::string_view value);
bool is_size_mode(std::string_view value);

// The marketplaces whose rules for a listing's main photo the outputs of the framing goals are
// checked against.
enum class Marketplace { Amazon, Walmart, Etsy, Ebay };

struct MarketplaceRule {
    std::string_view name;
    int min_longest_side;      // pixels on the longer side
    std::string_view purpose;  // what the minimum is for, when the marketplace says ("for zoom")
    std::optional<std::int64_t> max_bytes;
    bool forbids_watermark;  // on the main photo
};

inline constexpr MarketplaceRule MARKETPLACE_RULES[] = {
    {"Amazon", 1000, "for zoom", std::int64_t{10} << 20, true},
    {"Walmart", 1500, "", std::int64_t{5} << 20, true},
    {"Etsy", 2000, "", std::nullopt, false},
    {"eBay", 500, "", std::nullopt, false},
};

constexpr const MarketplaceRule& rule_of(Marketplace marketplace) {
    return MARKETPLACE_RULES[static_cast<std::size_t>(marketplace)];
}

// A goal that trims the photo to its product and fills the square with it on pure white; the
// square's side is the goal's width.
struct Framing {
    int fill_percent;  // the product's longer side, as a share of the square's side
    std::span<const Marketplace> marketplaces;
};

struct Preset {
    std::string_view format;
    std::string_view width;
    std::string_view quality;
    bool square;
    std::string_view target_size;
    std::string_view description;
    std::optional<Framing> framing = std::nullopt;  // only for the goals that frame the product
    SizeMode size_mode = SizeMode::MaxWidth;
};

struct PresetEntry {
    std::string_view name;
    std::optional<Preset> preset;  // "Custom" has none.
};

inline constexpr std::string_view CUSTOM_PRESET_NAME = "Custom";
inline constexpr std::string_view CUSTOM_PRESET_DESCRIPTION = "Custom output settings.";

extern const std::vector<PresetEntry> PRESETS;

// The preset of a goal name; none for "Custom" and for names outside the table.
std::optional<Preset> find_preset(std::string_view goal_name);
bool is_known_goal(std::string_view goal_name);
// Square mode is derived from the goal, never stored.
bool is_square_mode(std::string_view goal_name);
// The framing of a goal that frames the product; none for every other goal, "Custom" included.
std::optional<Framing> framing_of(std::string_view goal_name);
// The goal's description, or "Custom output settings." for a goal without a preset.
std::string_view preset_description_for(std::string_view goal_name);

struct TargetSizeOption {
    std::string_view name;
    std::optional<std::int64_t> bytes;  // Fixed budgets; "Off" and "Custom" have none.
};
inline constexpr std::string_view TARGET_OFF = "Off";
inline constexpr std::string_view TARGET_CUSTOM = "Custom";
inline constexpr TargetSizeOption TARGET_SIZE_OPTIONS[] = {
    {"Off", std::nullopt}, {"500 KB", 512000},       {"1 MB", 1048576},
    {"2 MB", 2097152},     {"Custom", std::nullopt},
};
bool is_target_size_option(std::string_view name);

bool is_watermark_position(std::string_view value);
bool is_watermark_size(std::string_view value);

// Defaults of every setting.
inline constexpr std::string_view DEFAULT_PRESET = "Marketplace Standard";
inline constexpr std::string_view DEFAULT_OUTPUT_FORMAT = "JPG";
inline constexpr int DEFAULT_MAX_WIDTH = 1600;
inline constexpr int DEFAULT_QUALITY = 90;
inline constexpr std::string_view DEFAULT_TARGET_SIZE = "Off";
inline constexpr int DEFAULT_CUSTOM_TARGET_KB = 750;
inline constexpr std::string_view DEFAULT_WATERMARK_POSITION = "Bottom right";
inline constexpr std::string_view DEFAULT_WATERMARK_SIZE = "Normal";
inline constexpr std::string_view DEFAULT_SIZE_MODE = "Max width";
inline constexpr OutputFormat DEFAULT_OUTPUT_FORMAT_CHOICE =
    *parse_output_format(DEFAULT_OUTPUT_FORMAT);
inline constexpr WatermarkPosition DEFAULT_WATERMARK_POSITION_CHOICE =
    *parse_watermark_position(DEFAULT_WATERMARK_POSITION);
inline constexpr WatermarkSize DEFAULT_WATERMARK_SIZE_CHOICE =
    *parse_watermark_size(DEFAULT_WATERMARK_SIZE);
inline constexpr SizeMode DEFAULT_SIZE_MODE_CHOICE = *parse_size_mode(DEFAULT_SIZE_MODE);

// The stored or typed choice, or the default for an unknown or missing one.
WatermarkPosition watermark_position_or_default(std::optional<std::string_view> name);
WatermarkSize watermark_size_or_default(std::optional<std::string_view> name);

// The home folder joined with "Quorvel Output".
std::filesystem::path default_output_folder(const std::filesystem::path& home);

// A decimal whole number with an optional sign and white space around it; anything else is
// none. Values beyond 64 bits saturate, which keeps every range check right.
std::optional<std::int64_t> read_whole_number(std::string_view text);

// Any stored value to a whole number inside [minimum, maximum]; default when not convertible.
std::int64_t clamp_int_value(const nlohmann::ordered_json& value, std::int64_t default_value,
                             std::int64_t minimum, std::int64_t maximum);

class ValidationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ValidatedSettings {
    int max_width;
    int quality;
    std::optional<std::int64_t> target_bytes;
};

// Checks the typed numbers in order; the first failure throws ValidationError with its message.
// The size's messages name the size rule: "Maximum width must be ..." or "Longest side must
// be ...".
ValidatedSettings validate_settings(std::string_view max_width_text, std::string_view quality_text,
                                    std::string_view target_size_text,
                                    std::string_view custom_target_kb_text,
                                    SizeMode size_mode = SizeMode::MaxWidth);

}  // namespace quorvel::settings
