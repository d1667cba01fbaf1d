/*
 * Checks parse_lenient_json by comparing its result with what the strict nlohmann parser makes of
 * a second text that spells out the expected reading. The three tests split the outcomes: a number
 * or text the strict parser refuses becomes null in place, other malformed input gives no value at
 * all, and a container beyond the nesting limit vanishes without harm to its neighbours. The tests
 * are tables of cases, and SCOPED_TRACE names the row that failed.
 */
#include "settings/lenient_json.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvel::settings {
namespace {

using nlohmann::ordered_json;

// A depth of 3 gives "[[[]]]", with the innermost array empty.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(LenientJson, AValueTheReaderRefusesIsReadAsNullAndItsNeighboursAsWritten) {
    struct Case {
        std::string written;
        std::string read;
    };
    // 1 followed by 400 zeros overflows a double just as 1e400 does, and 0.5e309 is 5e308, above
    // the largest double of about 1.798e308.
    const Case cases[] = {
        {R"("max_width": 1e400)", R"("max_width": null)"},
        {R"("max_width": -1E+400)", R"("max_width": null)"},
        {R"("max_width": 1)" + std::string(400, '0'), R"("max_width": null)"},
        {R"("max_width": 0.5e309)", R"("max_width": null)"},
        // Too small for a double is zero, as the reader has it.
        {R"("max_width": 1e-400)", R"("max_width": 0.0)"},
        {R"("max_width": 1.7976931348623157e308)", R"("max_width": 1.7976931348623157e308)"},
        {R"("watermark_text": "a\ud800b")", R"("watermark_text": null)"},
        {R"("watermark_text": "\udc00")", R"("watermark_text": null)"},
        {R"("watermark_text": "\ud83d\ud83d\udcf7")", R"("watermark_text": null)"},
        {R"("watermark_text": "\ud83d\udcf7 \"\\")", R"("watermark_text": "\ud83d\udcf7 \"\\")"},
        // An escaped backslash before "ud800" is no escape of a surrogate.
        {R"("watermark_text": "\\ud800")", R"("watermark_text": "\\ud800")"},
        {R"("\ud800": "Large")", R"("": "Large")"},
        {R"("list": ["a", "\ud800", 1e999, {"\udfff": 1e400}, "b"])",
         R"("list": ["a", null, null, {"": null}, "b"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        // The pair under test sits between two ordinary members, so a reader that lost its place
        // after a refused value would spoil "preset" too.
        const auto document = [](const std::string& middle) {
            return R"({"quality": "95", )" + middle + R"(, "preset": "Custom"})";
        };
        EXPECT_EQ(parse_lenient_json(document(c.written), 16),
                  ordered_json::parse(document(c.read)));
    }
}

TEST(LenientJson, AnythingElseThatIsWrongIsNoValue) {
    const std::string cases[] = {
        "",
        R"({"a": 1,})",
        R"({"a": "\u12"})",
        "// mine\n{}",
        "{} {}",
        // Cut right after a value that is read as null.
        R"({"a": 1e400)",
        R"({"a": "\ud800")",
        R"({"a": "\ud800)",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse_lenient_json(text, 16), std::nullopt);
    }
}

TEST(LenientJson, AContainerBeyondTheLimitIsDroppedWithItsKeyOrFromItsList) {
    struct Case {
        std::string text;
        int max_nesting;
        // Without a value here the whole text has to be refused.
        std::optional<std::string> read;  // as JSON
    };
    // In the first row the object is level one, "a" level two and [2, [3]] level three, so [3]
    // would be level four and goes, leaving [2].
    const Case cases[] = {
        {R"({"a": [1, [2, [3]], 4], "b": {"c": {"d": {}}}, "e": 5})", 3,
         R"({"a": [1, [2], 4], "b": {"c": {}}, "e": 5})"},
        {R"({"a": 1, "b": [2], "c": "x", "d": {}})", 1, R"({"a": 1, "c": "x"})"},
        {R"({"a": [[[[]]]]})", 5, R"({"a": [[[[]]]]})"},
        {R"({"a": [[[[]]]]})", 4, R"({"a": [[[]]]})"},
        // The outermost container is the first level.
        {nested_arrays(100'000), 16, nested_arrays(16)},
        // A dropped container is read all the same, and what is wrong in it counts.
        {R"({"a": [[1,,2]], "b": 1})", 2, std::nullopt},
    };
    for (const Case& c : cases) {
        // The cut keeps the row of 200,000 brackets from flooding the trace.
        SCOPED_TRACE(c.text.substr(0, 60) + " within " + std::to_string(c.max_nesting));
        const std::optional<ordered_json> read = parse_lenient_json(c.text, c.max_nesting);
        if (c.read) {
            EXPECT_EQ(read, ordered_json::parse(*c.read));
        } else {
            EXPECT_EQ(read, std::nullopt);
        }
    }
}

}  // namespace
}  // namespace quorvel::settings
