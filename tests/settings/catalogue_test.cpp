/*
 * Pins down the preset catalogue and the readers of the texts and numbers that go with it. Names
 * are matched letter for letter, and a name that is not known gives an empty optional or a neutral
 * answer. Numbers are read in two ways: clamp_int_value turns a stored JSON value into a number
 * within a range or a default, while validate_settings refuses what was typed with a
 * ValidationError and an exact message. Most tests walk a table and name the running case with
 * SCOPED_TRACE, so a failure shows which row it came from.
 */
#include "settings/catalogue.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/failure.h"

namespace quorvel::settings {
namespace {

using nlohmann::ordered_json;
using quorvel::testing::failure_message;

TEST(Catalogue, PresetsInDropDownOrderWithCustomLast) {
    std::vector<std::string_view> names;
    for (const PresetEntry& entry : PRESETS) {
        names.push_back(entry.name);
    }
    // Comparing whole vectors checks order, count and spelling at once, so a preset that is added,
    // renamed or moved has to be changed here too.
    EXPECT_EQ(names, (std::vector<std::string_view>{
                         "Marketplace Standard", "Square Listing", "Small Upload / 500 KB",
                         "WebP Optimized", "Text / Screenshot", "Amazon Main Image",
                         "Marketplace Square on White", "Walmart Main Image", "Custom"}));
    // Custom is listed among the presets but carries no settings, so find_preset gives nothing for
    // it. A caller that walks PRESETS must be ready for that.
    EXPECT_FALSE(find_preset("Custom").has_value());
    const auto webp = find_preset("WebP Optimized");
    ASSERT_TRUE(webp);
    EXPECT_EQ(webp->format, "WEBP");
    EXPECT_EQ(webp->quality, "82");
    EXPECT_EQ(find_preset("Small Upload / 500 KB")->target_size, "500 KB");
}

TEST(Catalogue, ChoicesAreParsedByTheirExactNames) {
    // Going from value to name and back shows that both directions use the same spelling.
    for (const OutputFormat format : {OutputFormat::Jpg, OutputFormat::Png, OutputFormat::Webp}) {
        EXPECT_EQ(parse_output_format(name_of(format)), format);
    }
    for (const std::string_view name : WATERMARK_POSITION_OPTIONS) {
        SCOPED_TRACE(name);
        // value() throws when an offered option does not parse, which ends the test as a failure;
        // the trace then names the option.
        EXPECT_EQ(name_of(parse_watermark_position(name).value()), name);
    }
    for (const std::string_view name : WATERMARK_SIZE_OPTIONS) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name_of(parse_watermark_size(name).value()), name);
    }
    // Unknown formats never reach a conversion: they are refused where the text comes in.
    for (const std::string_view name : {"GIF", "jpg", "JPEG", "", " PNG"}) {
        SCOPED_TRACE(name);
        // There is no folding of letter case, no trimming and no JPEG as another word for JPG.
        // is_output_format has to refuse the same names as the parser.
        EXPECT_FALSE(parse_output_format(name).has_value());
        EXPECT_FALSE(is_output_format(name));
    }
    EXPECT_FALSE(parse_watermark_position("top left").has_value());
    EXPECT_FALSE(parse_watermark_size("Huge").has_value());
}

TEST(Catalogue, FramingGoalsFillASquareOnWhiteForTheirMarketplaces) {
    struct Case {
        std::string_view goal;
        std::string_view width;
        int fill_percent;
        std::vector<std::string_view> marketplaces;
    };
    const Case cases[] = {
        {"Amazon Main Image", "2000", 88, {"Amazon"}},
        {"Marketplace Square on White", "1600", 85, {"Amazon", "Walmart", "Etsy", "eBay"}},
        {"Walmart Main Image", "2200", 85, {"Walmart"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.goal));
        const std::optional<Preset> preset = find_preset(c.goal);
        // Both optionals are checked before going on, because the lines below look into the preset
        // and into its framing.
        ASSERT_TRUE(preset && preset->framing);
        EXPECT_EQ(preset->format, "JPG");
        EXPECT_EQ(preset->width, c.width);
        EXPECT_EQ(preset->target_size, "Off");
        // A framing goal leaves this flag off although its result is a square; the side comes from
        // width and the margin from the fill percentage.
        EXPECT_FALSE(preset->square);
        EXPECT_EQ(preset->framing->fill_percent, c.fill_percent);
        std::vector<std::string_view> names;
        for (const Marketplace marketplace : preset->framing->marketplaces) {
            // The names come from the rule of each marketplace, so this covers the order of the
            // marketplaces as well as the link from value to rule.
            names.push_back(rule_of(marketplace).name);
        }
        EXPECT_EQ(names, c.marketplaces);
        EXPECT_EQ(preset->description.back(), '.');
        // The width is the square's side, which the width limits allow.
        const std::int64_t side = *read_whole_number(preset->width);
        EXPECT_TRUE(side >= MAX_WIDTH_MIN && side <= MAX_WIDTH_MAX);
    }
    // The other direction: of the nine presets, the three goals of the table are passed over here
    // and the remaining six must have no framing. A new framing goal whose name lacks "Main Image"
    // has to be added to this condition.
    for (const PresetEntry& entry : PRESETS) {
        if (entry.name.find("Main Image") == std::string_view::npos &&
            entry.name != "Marketplace Square on White") {
            SCOPED_TRACE(std::string(entry.name));
            EXPECT_FALSE(framing_of(entry.name).has_value());
        }
    }
    EXPECT_FALSE(framing_of("amazon main image").has_value());
    // What each marketplace asks of its main photo.
    EXPECT_EQ(rule_of(Marketplace::Amazon).min_longest_side, 1000);
    // Limits count in units of 1024, so 10 MB is 10,485,760 bytes and 5 MB is 5,242,880.
    EXPECT_EQ(rule_of(Marketplace::Amazon).max_bytes, 10 * 1024 * 1024);
    EXPECT_TRUE(rule_of(Marketplace::Amazon).forbids_watermark);
    EXPECT_EQ(rule_of(Marketplace::Walmart).min_longest_side, 1500);
    EXPECT_EQ(rule_of(Marketplace::Walmart).max_bytes, 5 * 1024 * 1024);
    EXPECT_EQ(rule_of(Marketplace::Etsy).min_longest_side, 2000);
    EXPECT_EQ(rule_of(Marketplace::Ebay).min_longest_side, 500);
}

TEST(Catalogue, SquareModeOnlyForSquareListing) {
    for (const PresetEntry& entry : PRESETS) {
        SCOPED_TRACE(std::string(entry.name));
        // Comparing two truth values checks both directions: Square Listing must say yes and each
        // other preset no.
        EXPECT_EQ(is_square_mode(entry.name), entry.name == "Square Listing");
    }
    EXPECT_FALSE(is_square_mode("square listing"));
    EXPECT_FALSE(is_square_mode("Unknown goal"));
    EXPECT_EQ(preset_description_for("Custom"), "Custom output settings.");
    // An unknown name gets the same description as Custom instead of an error.
    EXPECT_EQ(preset_description_for("nonsense"), "Custom output settings.");
}

TEST(Catalogue, SupportedExtensionsIgnoreLetterCase) {
    EXPECT_TRUE(is_supported_extension("a/photo.JPG"));
    EXPECT_TRUE(is_supported_extension("photo.jpeg"));
    // What follows the last dot decides, so "x.tar.WebP" counts as WebP. "jpg" without a dot has
    // no extension, and "photo.heics" shows that a matching beginning is not enough.
    EXPECT_TRUE(is_supported_extension("x.tar.WebP"));
    EXPECT_FALSE(is_supported_extension("photo.gif"));
    EXPECT_FALSE(is_supported_extension("jpg"));
    // As phones and cameras write them.
    EXPECT_TRUE(is_supported_extension("DCIM/IMG_0412.HEIC"));
    EXPECT_TRUE(is_supported_extension("DSC00731.HIF"));
    EXPECT_TRUE(is_supported_extension("scan.heif"));
    EXPECT_TRUE(is_supported_extension("web.AVIF"));
    EXPECT_FALSE(is_supported_extension("IMG_0412.MOV"));
    EXPECT_FALSE(is_supported_extension("photo.heics"));
}

TEST(Catalogue, ReadsWholeNumbersOnly) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> expected;
    };
    // Blanks around the number go, one sign may lead, and the rest must be digits. The no-break
    // space, bytes C2 A0, counts as a blank; its literal is split because the 7 would otherwise be
    // read as part of the hex escape. Digits beyond 64 bits give INT64_MAX rather than nothing, so
    // that a later range check can call the value too large.
    const Case cases[] = {
        {" 1600 ", 1600},
        {"+1600", 1600},
        {"-5", -5},
        {"\t42\n", 42},
        {"1600.0", {}},
        {"1,600", {}},
        {"", {}},
        {"   ", {}},
        {"abc", {}},
        {"+", {}},
        {"1 600", {}},
        {"1_600", {}},
        {"0x10", {}},
        {"\xc2\xa0"
         "7",
         7},
        {"99999999999999999999999", INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text: '" + c.text + "'");
        EXPECT_EQ(read_whole_number(c.text), c.expected);
    }
}

TEST(Catalogue, ClampIntValueOverJsonValues) {
    struct Case {
        ordered_json value;
        std::int64_t expected;
    };
    // All rows use default 1600 and range 300 to 6000. Fractions are cut towards zero, so 1234.9
    // gives 1234 and -0.5 gives 0, which is raised to 300; true counts as 1 and ends at 300 too.
    // 18446744073709551615 must come out as 6000: turned into a signed number first, it would be
    // -1 and end at 300. Lists, objects, null and "abc" have no number in them and give the
    // default.
    const Case cases[] = {
        {"99999", 6000},
        {"10", 300},
        {"abc", 1600},
        {ordered_json::array(), 1600},
        {ordered_json::object(), 1600},
        {nullptr, 1600},
        {1234.9, 1234},
        {-0.5, 300},
        {true, 300},
        {false, 300},
        {800, 800},
        {ordered_json::parse("123456789012345678901234567890"), 6000},
        {ordered_json::parse("18446744073709551615"), 6000},
        {-99999999999LL, 300},
        {" 2000 ", 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("value: " + c.value.dump());
        EXPECT_EQ(clamp_int_value(c.value, 1600, 300, 6000), c.expected);
    }
    // An unusable value gives the default as it is, even outside the range.
    EXPECT_EQ(clamp_int_value("abc", -1, 0, 10), -1);
    EXPECT_EQ(clamp_int_value(12.9, 0, 0, 100), 12);
}

// One row of typed texts with the expected outcome. target_bytes is compared for rows that pass,
// and rows without a target size leave it empty.
struct ValidationCase {
    std::string max_width, quality, target, custom;
    std::string message;  // empty: passes
    std::optional<std::int64_t> target_bytes = std::nullopt;
};

TEST(Catalogue, ValidateSettingsChecksInOrderWithExactMessages) {
    const std::string width_number = "Maximum width must be a whole number.";
    const std::string width_range = "Maximum width must be between 300 and 6000 pixels.";
    const std::string quality_number = "Quality must be a whole number.";
    const std::string quality_range = "Quality must be between 40 and 95.";
    const std::string custom_number = "Custom target size must be a whole number in KB.";
    const std::string custom_range = "Custom target size must be between 50 KB and 10,000 KB.";
    // The first problem found wins: "abc" with quality "200" reports the width, and quality "200"
    // with custom size "abc" reports the quality. The custom size counts only while the target is
    // Custom, so "abc" passes beside Off or 1 MB. Sizes are multiples of 1024: 750 KB gives
    // 768,000 bytes and 10,000 KB gives 10,240,000. The width of twenty nines is a whole number,
    // so it gets the range message.
    const ValidationCase cases[] = {
        {" 1600 ", "90", "Off", "750", ""},
        {"+1600", "90", "Off", "750", ""},
        {"1600.0", "90", "Off", "750", width_number},
        {"1,600", "90", "Off", "750", width_number},
        {"", "90", "Off", "750", width_number},
        {"300", "90", "Off", "750", ""},
        {"6000", "90", "Off", "750", ""},
        {"299", "90", "Off", "750", width_range},
        {"6001", "90", "Off", "750", width_range},
        {"99999999999999999999", "90", "Off", "750", width_range},
        {"1600", "x", "Off", "750", quality_number},
        {"1600", "40", "Off", "750", ""},
        {"1600", "95", "Off", "750", ""},
        {"1600", "96", "Off", "750", quality_range},
        {"1600", "39", "Off", "750", quality_range},
        {"abc", "200", "Off", "750", width_number},
        {"1600", "90", "Custom", "750", "", 768000},
        {"1600", "90", "Custom", "10000", "", 10240000},
        {"1600", "90", "Custom", "50", "", 51200},
        {"1600", "90", "Custom", "10001", custom_range},
        {"1600", "90", "Custom", "49", custom_range},
        {"1600", "90", "Custom", "7.5", custom_number},
        {"1600", "90", "Off", "abc", "", std::nullopt},
        {"1600", "90", "1 MB", "abc", "", 1048576},
        {"1600", "90", "500 KB", "", "", 512000},
        {"1600", "90", "2 MB", "", "", 2097152},
        {"1600", "200", "Custom", "abc", quality_range},
    };
    for (const ValidationCase& c : cases) {
        SCOPED_TRACE(c.max_width + " | " + c.quality + " | " + c.target + " | " + c.custom);
        if (c.message.empty()) {
            const ValidatedSettings result =
                validate_settings(c.max_width, c.quality, c.target, c.custom);
            EXPECT_EQ(result.target_bytes, c.target_bytes);
        } else {
            EXPECT_EQ(failure_message<ValidationError>(
                          [&] { validate_settings(c.max_width, c.quality, c.target, c.custom); }),
                      c.message);
        }
    }
    // The loop looks at the byte target alone; here the numbers read from a padded and a signed
    // text are checked.
    const ValidatedSettings ok = validate_settings(" 1600 ", "+90", "Off", "");
    EXPECT_EQ(ok.max_width, 1600);
    EXPECT_EQ(ok.quality, 90);
}

}  // namespace
}  // namespace quorvel::settings
