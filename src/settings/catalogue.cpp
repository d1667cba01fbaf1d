/*
 * Holds the table of listing presets and turns loosely typed settings into checked values. Goal
 * lookups go through find_preset, which scans PRESETS by exact name, and the square, framing and
 * description queries build on its result. Numbers typed as text pass through read_whole_number,
 * which both clamp_int_value and validate_settings use. Those two differ in how they treat bad
 * input: clamp_int_value falls back to a default or pulls the number into range, while
 * validate_settings throws a ValidationError with a message for the user.
 */
#include "settings/catalogue.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace quorvel::settings {

namespace {

constexpr Marketplace AMAZON[] = {Marketplace::Amazon};
constexpr Marketplace WALMART[] = {Marketplace::Walmart};
constexpr Marketplace EVERY_MARKETPLACE[] = {Marketplace::Amazon, Marketplace::Walmart,
                                             Marketplace::Etsy, Marketplace::Ebay};

}  // namespace

// Size, quality and target size are kept as text. The framed presets leave the square flag false
// although their result is a square, so is_square_mode is false for them and framing_of must be
// asked as well. The custom entry has a name but no preset.
const std::vector<PresetEntry> PRESETS = {
    {"Marketplace Standard",
     Preset{"JPG", "1600", "90", false, "Off",
            "Best for general product listings. Keeps the original photo shape."}},
    {"Square Listing",
     Preset{"JPG", "1600", "90", true, "Off",
            "Creates a clean square photo with a white background. The product photo is not "
            "cropped."}},
    {"Small Upload / 500 KB",
     Preset{"JPG", "1600", "90", false, "500 KB",
            "Good when a website has an upload limit. Keeps each image under 500 KB when "
            "possible."}},
    {"WebP Optimized", Preset{"WEBP", "1600", "82", false, "Off",
                              "Creates smaller WebP files for websites and web shops."}},
    {"Text / Screenshot", Preset{"PNG", "1600", "90", false, "Off",
                                 "Best for screenshots, text-heavy images and sharp edges."}},
    {"Amazon Main Image",
     Preset{"JPG", "2000", "90", false, "Off",
            "The product fills 88% of a pure white 2000 px square, checked against Amazon's "
            "rules.",
            Framing{88, AMAZON}, SizeMode::LongestSide}},
    {"Marketplace Square on White",
     Preset{"JPG", "1600", "90", false, "Off",
            "The product fills 85% of a pure white 1600 px square for any marketplace.",
            Framing{85, EVERY_MARKETPLACE}, SizeMode::LongestSide}},
    {"Walmart Main Image",
     Preset{"JPG", "2200", "90", false, "Off",
            "The product fills 85% of a pure white 2200 px square, checked against Walmart's "
            "rules.",
            Framing{85, WALMART}, SizeMode::LongestSide}},
    {CUSTOM_PRESET_NAME, std::nullopt},
};

namespace {

// Compares whole elements exactly, so letter case matters.
template <typename Range>
bool contains(const Range& range, std::string_view value) {
    return std::find(std::begin(range), std::end(range), value) != std::end(range);
}

}  // namespace

// The extension keeps its leading dot, and lowering its ASCII letters first makes "photo.JPG" look
// up ".jpg".
bool is_supported_extension(const std::filesystem::path& path) {
    const std::string extension = base::to_lower_ascii(base::path_to_utf8(path.extension()));
    return contains(SUPPORTED_EXTENSIONS, extension);
}

// An empty result means either an unknown name or the custom goal; is_known_goal tells the two
// apart, as it looks at names alone.
std::optional<Preset> find_preset(std::string_view goal_name) {
    for (const PresetEntry& entry : PRESETS) {
        if (entry.name == goal_name) {
            return entry.preset;
        }
    }
    return std::nullopt;
}

bool is_known_goal(std::string_view goal_name) {
    return std::any_of(PRESETS.begin(), PRESETS.end(),
                       [&](const PresetEntry& entry) { return entry.name == goal_name; });
}

bool is_square_mode(std::string_view goal_name) {
    const std::optional<Preset> preset = find_preset(goal_name);
    return preset && preset->square;
}

// Empty for an unknown name, for the custom goal and for a preset that carries no framing.
std::optional<Framing> framing_of(std::string_view goal_name) {
    const std::optional<Preset> preset = find_preset(goal_name);
    return preset ? preset->framing : std::nullopt;
}

// An unknown name gets the custom description too, not an error.
std::string_view preset_description_for(std::string_view goal_name) {
    const std::optional<Preset> preset = find_preset(goal_name);
    return preset ? preset->description : CUSTOM_PRESET_DESCRIPTION;
}

bool is_target_size_option(std::string_view name) {
    return std::any_of(std::begin(TARGET_SIZE_OPTIONS), std::end(TARGET_SIZE_OPTIONS),
                       [&](const TargetSizeOption& option) { return option.name == name; });
}

// This check and the three after it ask the parser itself, so a value is accepted exactly when it
// can be parsed.
bool is_output_format(std::string_view value) {
    return parse_output_format(value).has_value();
}

bool is_size_mode(std::string_view value) {
    return parse_size_mode(value).has_value();
}

bool is_watermark_position(std::string_view value) {
    return parse_watermark_position(value).has_value();
}

bool is_watermark_size(std::string_view value) {
    return parse_watermark_size(value).has_value();
}

// A missing name and one that does not parse both end in the default, so the caller cannot tell
// them apart. watermark_size_or_default works the same way.
WatermarkPosition watermark_position_or_default(std::optional<std::string_view> name) {
    return (name ? parse_watermark_position(*name) : std::nullopt)
        .value_or(DEFAULT_WATERMARK_POSITION_CHOICE);
}

WatermarkSize watermark_size_or_default(std::optional<std::string_view> name) {
    return (name ? parse_watermark_size(*name) : std::nullopt)
        .value_or(DEFAULT_WATERMARK_SIZE_CHOICE);
}

std::filesystem::path default_output_folder(const std::filesystem::path& home) {
    return home / base::path_from_utf8(DEFAULT_OUTPUT_FOLDER_NAME);
}

// Accepts one optional sign followed by ASCII digits, with blanks around them: " -12 " gives -12,
// while "12.5", "1,000", "--5" and a lone "+" give nothing. A number too large for 64 bits
// saturates instead of failing, so a range check in the caller reports it as out of range.
std::optional<std::int64_t> read_whole_number(std::string_view input) {
    const std::string trimmed = base::trim(input);
    std::string_view digits = trimmed;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (char c : digits) {
        const int digit = c - '0';
        // Tested before multiplying, because signed overflow is undefined. With value
        // 922337203685477580, a next digit of 7 still fits and reaches the limit exactly, while 8
        // saturates.
        if (value > (limit - digit) / 10) {
            return negative ? std::numeric_limits<std::int64_t>::min() : limit;
        }
        value = value * 10 + digit;
    }
    // Negating cannot overflow, since value is at most the limit; the lowest 64-bit number is
    // returned by the saturating branch above.
    return negative ? -value : value;
}

// Strings follow read_whole_number and fractions are cut towards zero, so the number 2.9 gives 2
// but the string "2.9" gives the default. Null, arrays, objects and non-finite numbers also give
// the default. minimum must not exceed maximum, as std::clamp requires.
std::int64_t clamp_int_value(const nlohmann::ordered_json& value, std::int64_t default_value,
                             std::int64_t minimum, std::int64_t maximum) {
    std::optional<std::int64_t> number;
    if (value.is_string()) {
        number = read_whole_number(value.get_ref<const std::string&>());
    } else if (value.is_boolean()) {
        number = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_unsigned()) {
        // This branch has to precede the integer one, because is_number_integer() is also true for
        // unsigned values and reading a huge one as signed would wrap it.
        const auto u = value.get<std::uint64_t>();
        number = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                     ? std::numeric_limits<std::int64_t>::max()
                     : static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d)) {
            const double cut = std::trunc(d);
            // Converting a double outside the 64-bit range is undefined, so the cut-off sits
            // slightly below 2^63, about 9.22e18, and anything from there on saturates.
            if (cut >= 9.2e18) {
                number = std::numeric_limits<std::int64_t>::max();
            } else if (cut <= -9.2e18) {
                number = std::numeric_limits<std::int64_t>::min();
            } else {
                number = static_cast<std::int64_t>(cut);
            }
        }
    }
    if (!number) {
        // The default is returned as given, without being clamped.
        return default_value;
    }
    return std::clamp(*number, minimum, maximum);
}

namespace {

// Working from the right keeps the positions still to come valid: 1234567 becomes 1234,567 and
// then 1,234,567. The value must not be negative, since a minus sign would be counted as a digit.
std::string with_thousands_separators(int value) {
    std::string digits = std::to_string(value);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), ",");
    }
    return digits;
}

}  // namespace

// Checks run in the order width, quality, target size, and the first failure throws, so one
// problem is reported at a time. size_mode changes just the wording of the width messages.
ValidatedSettings validate_settings(std::string_view max_width_text, std::string_view quality_text,
                                    std::string_view target_size_text,
                                    std::string_view custom_target_kb_text, SizeMode size_mode) {
    const std::string size_name =
        size_mode == SizeMode::LongestSide ? "Longest side" : "Maximum width";
    const std::optional<std::int64_t> max_width = read_whole_number(max_width_text);
    if (!max_width) {
        throw ValidationError(size_name + " must be a whole number.");
    }
    if (*max_width < MAX_WIDTH_MIN || *max_width > MAX_WIDTH_MAX) {
        throw ValidationError(size_name + " must be between " + std::to_string(MAX_WIDTH_MIN) +
                              " and " + std::to_string(MAX_WIDTH_MAX) + " pixels.");
    }
    const std::optional<std::int64_t> quality = read_whole_number(quality_text);
    if (!quality) {
        throw ValidationError("Quality must be a whole number.");
    }
    if (*quality < QUALITY_MIN || *quality > QUALITY_MAX) {
        throw ValidationError("Quality must be between " + std::to_string(QUALITY_MIN) + " and " +
                              std::to_string(QUALITY_MAX) + ".");
    }

    std::optional<std::int64_t> target_bytes;
    if (target_size_text == TARGET_CUSTOM) {
        // The custom text is read only for the custom choice, so whatever it holds is ignored
        // under the other options.
        const std::optional<std::int64_t> custom_kb = read_whole_number(custom_target_kb_text);
        if (!custom_kb) {
            throw ValidationError("Custom target size must be a whole number in KB.");
        }
        if (*custom_kb < CUSTOM_KB_MIN || *custom_kb > CUSTOM_KB_MAX) {
            throw ValidationError("Custom target size must be between " +
                                  std::to_string(CUSTOM_KB_MIN) + " KB and " +
                                  with_thousands_separators(CUSTOM_KB_MAX) + " KB.");
        }
        // Multiplied after the range check, so a saturated number never gets here; 500 KB becomes
        // 512000 bytes.
        target_bytes = *custom_kb * 1024;
    } else {
        // A name that matches no option throws nothing and leaves target_bytes empty;
        // is_target_size_option can tell beforehand.
        for (const TargetSizeOption& option : TARGET_SIZE_OPTIONS) {
            if (option.name == target_size_text) {
                target_bytes = option.bytes;
            }
        }
    }
    // Narrowing to int relies on the range checks above.
    return ValidatedSettings{static_cast<int>(*max_width), static_cast<int>(*quality),
                             target_bytes};
}

}  // namespace quorvel::settings
