/*
 * Checks the UTF-8 helpers: decoding to code points and back, validity, trimming of Unicode space
 * and cutting by code points instead of bytes.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace quorvel::base {
namespace {

// Lists the code points as decimal numbers, so that a failed comparison stays readable: "a",
// U+FFFD, "z" becomes "97 65533 122".
std::string numbers_of(std::u32string_view code_points) {
    std::string out;
    for (const char32_t c : code_points) {
        if (!out.empty()) {
            out += " ";
        }
        out += std::to_string(static_cast<unsigned long>(c));
    }
    return out;
}

// Every malformed byte becomes one U+FFFD and decoding goes on with the next byte, so that a
// broken sequence never swallows the valid character after it.
TEST(Text, DecodesUtf8AndReplacesEachMalformedByte) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u32string expected;
    };
    // A \x escape takes in every hex digit that follows it, so the letter right after one has to
    // be something like z, which is not a hex digit.
    const Case cases[] = {
        {"empty", "", U""},
        {"ascii", "Shop 1", U"Shop 1"},
        {"two bytes", "\xC3\xA9", U"\u00E9"},
        {"three bytes", "\xE2\x82\xAC", U"\u20AC"},
        {"four bytes", "\xF0\x9F\x93\xB7", U"\U0001F4F7"},
        {"largest code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lone continuation byte", "a\x80z", U"a\uFFFDz"},
        {"overlong two bytes", "\xC0\xAF", U"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
        {"overlong four bytes", "\xF0\x80\x80\xAF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"cut short before a letter", "\xE2\x82z", U"\uFFFD\uFFFDz"},
        {"cut short at the end", "ab\xF0\x9F\x93", U"ab\uFFFD\uFFFD\uFFFD"},
        {"bytes never used", "\xF5\xFF\xFE", U"\uFFFD\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u32string decoded = to_code_points(c.bytes);
        EXPECT_EQ(numbers_of(decoded), numbers_of(c.expected));
        // This works because no case contains a genuine U+FFFD; a valid encoding of it would be
        // taken for malformed input here.
        const bool valid = decoded.find(U'\uFFFD') == std::u32string::npos;
        EXPECT_EQ(is_valid_utf8(c.bytes), valid);
        if (valid) {
            // Only valid input can make the round trip, since a replaced byte cannot be recovered.
            EXPECT_EQ(to_utf8(decoded), c.bytes);
        }
    }
}

TEST(Text, TrimsUnicodeSpaceAndCutsByCodePoints) {
    EXPECT_EQ(trim("\u3000\t Shop \u00A0\n"), "Shop");
    EXPECT_EQ(trim(" \u2028 "), "");
    // The accented letter takes two bytes, so two code points are three bytes here; a cut by bytes
    // would lose the t.
    EXPECT_EQ(cut_code_points("\u00E9t\u00E9", 2), "\u00E9t");
    EXPECT_EQ(cut_code_points("abc", 3), "abc");
    // Trimming comes first: cutting to 2 before it would leave nothing but the leading blanks.
    EXPECT_EQ(trim_and_cut("  \u00E9t\u00E9  ", 2), "\u00E9t");
    EXPECT_EQ(trim_and_cut("  ab", 5), "ab");
}

}  // namespace
}  // namespace quorvel::base
