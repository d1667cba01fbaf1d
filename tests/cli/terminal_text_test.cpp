/*
 * Checks that text for a terminal has its control characters and invalid UTF-8 bytes spelled out,
 * is measured in columns rather than bytes, and is shortened in the middle. The fitting test
 * relies on display_width, so an error there can fail both tests.
 */
#include "cli/terminal_text.h"

#include <gtest/gtest.h>

namespace quorvel::cli {
namespace {

TEST(TerminalText, ControlCharactersAndInvalidBytesBecomeVisible) {
    struct Case {
        std::string_view raw;
        std::string_view shown;
    };
    // The NUL case passes its length, 8, because a string_view built from the bare literal would
    // stop after "nul".
    const Case cases[] = {
        {"shoe-front.jpg", "shoe-front.jpg"},
        {"Größe 日本 😀.jpg", "Größe 日本 😀.jpg"},
        {"back\\slash", "back\\slash"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"\x1b[31mred\x1b]0;title\x07", "\\x1B[31mred\\x1B]0;title\\x07"},
        {std::string_view("nul\0.jpg", 8), "nul\\x00.jpg"},
        {"del\x7f", "del\\x7F"},
        {"csi\u009B31m", "csi\\u009B31m"},   // a C1 control, valid UTF-8
        {"nbsp\u00A0end", "nbsp\u00A0end"},  // the first character after them
        {"latin1 \xe9t\xe9", "latin1 \\xE9t\\xE9"},
        {"cut \xe6\x97", "cut \\xE6\\x97"},  // a sequence that ends early
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(escape_control_characters(c.raw), c.shown);
    }
}

TEST(TerminalText, WidthCountsTerminalColumns) {
    EXPECT_EQ(display_width(""), 0u);
    EXPECT_EQ(display_width("photo.jpg"), 9u);
    // Two wide characters of 2 columns each, plus 4 for ".jpg".
    EXPECT_EQ(display_width("日本.jpg"), 8u);
    EXPECT_EQ(display_width("e\xcc\x81"), 1u);  // e with a combining acute accent
    EXPECT_EQ(display_width("…"), 1u);
}

TEST(TerminalText, FittingKeepsStartAndEndWithinTheColumns) {
    EXPECT_EQ(fit_to_width("photo.jpg", 9), "photo.jpg");
    // 7 columns of start, 1 for the ellipsis and 7 of end make 15.
    EXPECT_EQ(fit_to_width("photo_with_a_very_long_name.jpg", 15), "photo_w…ame.jpg");
    EXPECT_EQ(fit_to_width("photo.jpg", 1), "…");
    EXPECT_EQ(fit_to_width("photo.jpg", 0), "");
    // The name is 9 * 2 + 4 = 22 columns wide, so every width tried here forces a cut.
    for (std::size_t columns = 1; columns < 20; ++columns) {
        SCOPED_TRACE(columns);
        const std::string fitted = fit_to_width("日本語の写真の名前.jpg", columns);
        EXPECT_LE(display_width(fitted), columns);
        EXPECT_GE(display_width(fitted) + 1, columns);  // a wide character may leave one over
    }
}

}  // namespace
}  // namespace quorvel::cli
