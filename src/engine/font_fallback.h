#pragma once

// Where the characters come from that a font lacks (Japanese in a Latin font, an emoji): the
// fonts of the system that have them, in the system's own order. On Windows and macOS these
// are the files the system falls back on itself, found by name in the font folders; elsewhere
// fontconfig names them for the characters asked about.

#include <filesystem>
#include <string_view>
#include <vector>

#include "base/platform.h"
#include "engine/fonts.h"

namespace quorvel::engine {

// A face within a font file (a collection holds several).
struct FontFileFace {
    std::filesystem::path file;
    int index = 0;

    bool operator==(const FontFileFace&) const = default;
};

// The files Windows falls back on for other scripts, symbols and emoji, in the order they are
// tried: Latin, Greek and Cyrillic first, then symbols and emoji, then Japanese, Chinese and
// Korean, then the scripts of South and South-East Asia, Africa and the rest.
inline constexpr std::string_view WINDOWS_FALLBACK_FONTS[] = {
    "segoeui.ttf", "arial.ttf",    "seguisym.ttf", "seguiemj.ttf", "YuGothR.ttc",
    "meiryo.ttc",  "msgothic.ttc", "msyh.ttc",     "msjh.ttc",     "malgun.ttf",
    "simsun.ttc",  "Nirmala.ttf",  "LeelawUI.ttf", "tahoma.ttf",   "ebrima.ttf",
    "gadugi.ttf",  "mmrtext.ttf",  "himalaya.ttf", "taile.ttf",    "monbaiti.ttf",
    "msyi.ttf",    "javatext.ttf", "sylfaen.ttf",  "seguihis.ttf", "arialuni.ttf",
};

// The same on macOS.
inline constexpr std::string_view MACOS_FALLBACK_FONTS[] = {
    "Helvetica.ttc", "Apple Symbols.ttf",    "Apple Color Emoji.ttc", "Hiragino Sans GB.ttc",
    "PingFang.ttc",  "AppleSDGothicNeo.ttc", "Kohinoor.ttc",          "Thonburi.ttc",
    "GeezaPro.ttc",  "ArialHB.ttc",          "Arial Unicode.ttf",
};

// The fallback files of Windows or macOS that the font folders hold, in the order above (all
// copies of a name before the next name); none for other systems, which ask fontconfig.
std::vector<FontFileFace> fallback_font_files(base::OsKind os, const FontEnvironment& environment);

// The system's fonts that have some of `characters`, best first, as fontconfig ranks them for
// a sans-serif text; none where the program was built without fontconfig.
std::vector<FontFileFace> fonts_with_characters(std::u32string_view characters);

}  // namespace quorvel::engine
