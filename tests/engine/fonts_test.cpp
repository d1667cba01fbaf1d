#include "engine/fonts.h"
#include "engine/font_fallback.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvel::engine {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TempDir;

void write_file(const fs::path& path, std::span<const unsigned char> bytes) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test goes looking for the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void write_font(const fs::path& path) {
    write_file(path, builtin_font_data());
}

void write_text(const fs::path& path, const std::string& text) {
    write_file(path, {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

// The tight box of every covered pixel of a mask, in the mask's picture coordinates.
TextBox ink_of(const CoverageMask& mask) {
    // Right and bottom are exclusive: a single covered pixel at (3, 5) gives {3, 5, 4, 6}. A mask
    // without ink returns the default TextBox, so `any` is needed to stop that default from being
    // merged into the minimum and maximum.
    TextBox box;
    bool any = false;
    for (int y = mask.top; y < mask.top + mask.height; ++y) {
        for (int x = mask.left; x < mask.left + mask.width; ++x) {
            if (mask.at(x, y) == 0) {
                continue;
            }
            if (!any) {
                box = {x, y, x + 1, y + 1};
                any = true;
            }
            box.left = std::min(box.left, x);
            box.top = std::min(box.top, y);
            box.right = std::max(box.right, x + 1);
            box.bottom = std::max(box.bottom, y + 1);
        }
    }
    return box;
}

CoverageMask draw(const Font& font, const std::string& text) {
    // The mask starts 50 pixels left of and above the origin, so ink that overhangs it is kept.
    // Its size depends on the font size alone: at 40 it is 2400 x 160. Masks drawn at one font
    // size can therefore be compared as whole vectors, whatever the text.
    CoverageMask mask(-50, -50, 60 * font.size(), 4 * font.size());
    font.draw_text(text, 0, 0, mask);
    return mask;
}

TEST(FontFolders, FollowTheSystemsRules) {
    struct Case {
        const char* name;
        base::OsKind os;
        FontEnvironment environment;
        std::vector<fs::path> expected;
    };
    // Each environment lists windir, system_root, home, xdg_data_home and xdg_data_dirs, and an
    // empty value counts as unset. Several cases also fill in a variable of another system to show
    // that it is ignored. In "/a:/b/c::relative:/d" the empty and the relative entries are
    // dropped, which leaves three folders.
    const Case cases[] = {
        {"Windows folder from WINDIR",
         base::OsKind::Windows,
         {"/win", "/root", "/home/u", "", ""},
         {"/win/Fonts"}},
        {"Windows folder from SystemRoot",
         base::OsKind::Windows,
         {"", "/root", "/home/u", "", ""},
         {"/root/Fonts"}},
        {"Windows without either", base::OsKind::Windows, {"", "", "/home/u", "", ""}, {}},
        {"macOS",
         base::OsKind::MacOS,
         {"/win", "", "/home/u", "/xdg", ""},
         {"/System/Library/Fonts", "/Library/Fonts", "/home/u/Library/Fonts"}},
        {"XDG defaults",
         base::OsKind::Other,
         {"/win", "", "/home/u", "", ""},
         {"/home/u/.local/share/fonts", "/home/u/.fonts", "/usr/local/share/fonts",
          "/usr/share/fonts"}},
        {"XDG variables",
         base::OsKind::Other,
         {"", "", "/home/u", "/data", "/a:/b/c::relative:/d"},
         {"/data/fonts", "/home/u/.fonts", "/a/fonts", "/b/c/fonts", "/d/fonts"}},
        {"relative XDG_DATA_HOME is ignored",
         base::OsKind::Other,
         {"", "", "/home/u", "data", "/a"},
         {"/home/u/.fonts", "/a/fonts"}},
        {"no home", base::OsKind::Other, {"", "", "", "", "/a"}, {"/a/fonts"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole vectors are compared, because the order decides which of two files with the same
        // name is found first.
        EXPECT_EQ(font_folders(c.os, c.environment), c.expected);
    }
}

TEST(FontSearch, XdgFoldersAreSearchedRecursivelyIgnoringCase) {
    TempDir dir;
    FontEnvironment environment;
    // xdg_data_home stays unset, so the default .local/share below this home is searched.
    environment.home = dir / "home";
    environment.xdg_data_dirs = (dir / "system").string();
    write_font(dir / "home/.fonts/Calibri.TTF");
    write_font(dir / "system/fonts/truetype/msttcorefonts/ARIAL.ttf");
    write_font(dir / "home/.local/share/fonts/deep/er/still/SegoeUI.ttf");
    // This name and the next merely contain "arial.ttf"; a match on part of the name would wrongly
    // add them to the result.
    write_font(dir / "home/.local/share/fonts/arial.ttf.bak");
    write_font(dir / "home/.local/share/fonts/myarial.ttf");
    write_font(dir / "home/.local/share/fonts/DejaVuSans.ttf");

    // Candidates in their own order; for each one, the folders in theirs.
    const std::vector<fs::path> expected = {
        dir / "system/fonts/truetype/msttcorefonts/ARIAL.ttf",
        dir / "home/.local/share/fonts/deep/er/still/SegoeUI.ttf",
        dir / "home/.fonts/Calibri.TTF",
    };
    // ARIAL.ttf leads although its folder is searched last, and SegoeUI.ttf comes before
    // Calibri.TTF: the candidate's rank outweighs the folder's.
    EXPECT_EQ(find_watermark_font_files(base::OsKind::Other, environment), expected);

    const Font font = get_watermark_font(20, base::OsKind::Other, environment);
    EXPECT_FALSE(font.is_builtin());
    EXPECT_EQ(font.file(), expected[0]);
    EXPECT_EQ(font.size(), 20);
}

TEST(FontSearch, WindowsAndMacFolders) {
    TempDir dir;
    write_font(dir / "Windows/Fonts/segoeui.ttf");
    write_font(dir / "Windows/Fonts/calibri.ttf");
    write_font(dir / "home/Library/Fonts/Arial.ttf");
    // Neither Windows nor macOS searches .fonts, so this file must not win below.
    write_font(dir / "home/.fonts/arial.ttf");

    FontEnvironment windows;
    // windir is left empty, so the folder has to come from system_root.
    windows.system_root = dir / "Windows";
    windows.home = dir / "home";
    EXPECT_EQ(get_watermark_font(12, base::OsKind::Windows, windows).file(),
              dir / "Windows/Fonts/segoeui.ttf");

    FontEnvironment mac;
    mac.home = dir / "home";
    mac.windir = dir / "Windows";
    const Font font = get_watermark_font(12, base::OsKind::MacOS, mac);
    // A real Mac has its own fonts in the system folder, which is searched before the one in home,
    // so the result is predictable only on other machines.
    if (!fs::exists("/System/Library/Fonts")) {
        EXPECT_EQ(font.file(), dir / "home/Library/Fonts/Arial.ttf");
    }
}

TEST(FontSearch, FilesThatDoNotLoadAreSkipped) {
    TempDir dir;
    FontEnvironment environment;
    environment.windir = dir / "Windows";
    fs::create_directories(dir / "Windows/Fonts/arial.ttf");  // a folder, not a file
    // "Nested" and "nested" are one folder on a file system that ignores case and two on others;
    // the file names differ, so the test holds on both.
    write_text(dir / "Windows/Fonts/Nested/ARIAL.TTF", "");
    write_text(dir / "Windows/Fonts/nested/segoeui.ttf", "not a font at all");
    // The last-ranked candidate is the one font that loads, so the search must get past a folder,
    // an empty file and plain text to reach it.
    write_font(dir / "Windows/Fonts/zz/calibri.ttf");

    EXPECT_EQ(get_watermark_font(14, base::OsKind::Windows, environment).file(),
              dir / "Windows/Fonts/zz/calibri.ttf");

    fs::remove(dir / "Windows/Fonts/zz/calibri.ttf");
    const Font fallback = get_watermark_font(14, base::OsKind::Windows, environment);
    EXPECT_TRUE(fallback.is_builtin());
    EXPECT_EQ(fallback.size(), 14);

    EXPECT_FALSE(load_font_file(dir / "missing.ttf", 14));
}

TEST(FontSearch, NoFontsAnywhereGivesTheBuiltInFontAtTheRequestedSize) {
    TempDir dir;
    FontEnvironment environment;
    environment.home = dir / "home";
    // Both XDG variables are set because their defaults would bring in the machine's own
    // /usr/share/fonts. The folders named here do not exist, which the search must accept without
    // failing.
    environment.xdg_data_home = dir / "nowhere";
    environment.xdg_data_dirs = (dir / "nothing").string();
    int previous_height = 0;
    for (const int size : {9, 12, 18, 42, 66}) {
        SCOPED_TRACE(size);
        const Font font = get_watermark_font(size, base::OsKind::Other, environment);
        EXPECT_TRUE(font.is_builtin());
        EXPECT_TRUE(font.file().empty());
        EXPECT_EQ(font.size(), size);
        // The built-in font scales: its capitals are about 0.73 em tall.
        const TextBox box = font.text_bbox("HHH");
        EXPECT_NEAR(box.height(), 0.73 * size, 1.5);
        // Strict growth from one size to the next rules out a font that is drawn at a fixed size.
        EXPECT_GT(box.height(), previous_height);
        previous_height = box.height();
    }
}

TEST(FontFallback, WindowsAndMacFallBackOnTheirOwnFilesInTheirOrder) {
    TempDir dir;
    for (const char* name :
         {"Windows/Fonts/MSYH.TTC", "Windows/Fonts/seguiemj.ttf", "Windows/Fonts/more/yugothr.ttc",
          "Windows/Fonts/other.ttf", "home/Library/Fonts/Apple Color Emoji.ttc"}) {
        write_font(dir / name);
    }
    FontEnvironment environment;
    environment.windir = dir / "Windows";
    environment.home = dir / "home";
    const std::vector<FontFileFace> windows = {{dir / "Windows/Fonts/seguiemj.ttf", 0},
                                               {dir / "Windows/Fonts/more/yugothr.ttc", 0},
                                               {dir / "Windows/Fonts/MSYH.TTC", 0}};
    EXPECT_EQ(fallback_font_files(base::OsKind::Windows, environment), windows);
    const std::vector<FontFileFace> mac = fallback_font_files(base::OsKind::MacOS, environment);
    EXPECT_NE(std::find(mac.begin(), mac.end(),
                        FontFileFace{dir / "home/Library/Fonts/Apple Color Emoji.ttc", 0}),
              mac.end());
    // Other systems ask fontconfig for the characters instead.
    EXPECT_TRUE(fallback_font_files(base::OsKind::Other, environment).empty());
}

// What a mask shows, cut to its ink (coverage and colour glyphs alike): for each inked pixel
// from the top left, whether the text covers it by half or more, and its colour.
struct Ink {
    int width = 0;
    int height = 0;
    std::vector<bool> covered;
    std::vector<std::uint8_t> colour;
};

Ink ink_shape(const CoverageMask& mask) {
    TextBox box;
    bool any = false;
    for (int y = mask.top; y < mask.top + mask.height; ++y) {
        for (int x = mask.left; x < mask.left + mask.width; ++x) {
            if (mask.at(x, y) == 0 && mask.colour_at(x, y)[3] == 0) {
                continue;
            }
            box = any ? TextBox{std::min(box.left, x), std::min(box.top, y),
                                std::max(box.right, x + 1), std::max(box.bottom, y + 1)}
                      : TextBox{x, y, x + 1, y + 1};
            any = true;
        }
    }
    Ink ink{box.width(), box.height(), {}, {}};
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            ink.covered.push_back(mask.at(x, y) >= 128 || mask.colour_at(x, y)[3] >= 128);
            ink.colour.insert(ink.colour.end(), mask.colour_at(x, y), mask.colour_at(x, y) + 4);
        }
    }
    return ink;
}

// The share of pixels on which two shapes agree, laid over each other as well as they go
// within a pixel each way: the same glyph drawn a fraction of a pixel lower may leave faint
// ink on a row more above or below, which moves its whole ink box by a row. 0 when they differ
// in size by more than a pixel.
double agreement(const Ink& a, const Ink& b) {
    if (std::abs(a.width - b.width) > 1 || std::abs(a.height - b.height) > 1 || a.covered.empty()) {
        return 0;
    }
    const auto covered = [](const Ink& ink, int x, int y) {
        return x >= 0 && y >= 0 && x < ink.width && y < ink.height &&
               ink.covered[static_cast<std::size_t>(y * ink.width + x)];
    };
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            int same = 0;
            for (int y = 0; y < a.height; ++y) {
                for (int x = 0; x < a.width; ++x) {
                    same += covered(a, x, y) == covered(b, x + dx, y + dy) ? 1 : 0;
                }
            }
            best = std::max(best, same);
        }
    }
    return static_cast<double>(best) / static_cast<double>(a.covered.size());
}

// An installed font with the character, as fontconfig names it; none where there is none.
std::optional<FontFileFace> installed_font_with(char32_t character) {
    const std::vector<FontFileFace> fonts = fonts_with_characters(std::u32string(1, character));
    if (fonts.empty()) {
        return std::nullopt;
    }
    return fonts.front();
}

TEST(FontFallback, CharactersTheFontLacksComeFromTheFontsThatHaveThem) {
    const std::optional<FontFileFace> cjk = installed_font_with(U'東');
    const std::optional<FontFileFace> emoji = installed_font_with(U'\U0001F642');
    if (!cjk || !emoji) {
        GTEST_SKIP() << "no installed font has Japanese characters or emoji";
    }
    // Windows' rule, with the installed fonts under the names Windows gives its own.
    TempDir dir;
    write_font(dir / "Windows/Fonts/arial.ttf");
    fs::create_symlink(cjk->file, dir / "Windows/Fonts/msyh.ttc");
    fs::create_symlink(emoji->file, dir / "Windows/Fonts/seguiemj.ttf");
    FontEnvironment environment;
    environment.windir = dir / "Windows";
    constexpr int size = 40;
    const Font font = get_watermark_font(size, base::OsKind::Windows, environment);
    EXPECT_EQ(font.file_for(U'A'), dir / "Windows/Fonts/arial.ttf");
    EXPECT_EQ(font.file_for(U'東'), dir / "Windows/Fonts/msyh.ttc");
    EXPECT_EQ(font.file_for(U'ョ'), dir / "Windows/Fonts/msyh.ttc");
    EXPECT_EQ(font.file_for(U'\U0001F642'), dir / "Windows/Fonts/seguiemj.ttf");
    // A character that no font has is the font's own missing glyph.
    EXPECT_EQ(font.file_for(U'\u0378'), dir / "Windows/Fonts/arial.ttf");

    // Each is drawn as its font draws it alone, but on the line of the font it fills in for, a
    // fraction of a pixel away; and none as the missing glyph, a box.
    const Ink missing = ink_shape(draw(font, "\xCD\xB8"));  // U+0378
    struct Case {
        const char* text;
        fs::path file;
    };
    for (const Case& c : {Case{"\xE6\x9D\xB1", dir / "Windows/Fonts/msyh.ttc"},  // 東
                          Case{"\xE3\x83\xA7", dir / "Windows/Fonts/msyh.ttc"},  // ョ
                          Case{"\xF0\x9F\x99\x82", dir / "Windows/Fonts/seguiemj.ttf"}}) {
        SCOPED_TRACE(c.text);
        const std::optional<Font> own = load_font_file(c.file, size);
        ASSERT_TRUE(own);
        const Ink drawn = ink_shape(draw(font, c.text));
        const Ink alone = ink_shape(draw(*own, c.text));
        EXPECT_GT(agreement(drawn, alone), 0.9);
        EXPECT_LT(agreement(drawn, missing), 0.8);
    }
    // Pictures are placed on whole pixels, so the emoji is its font's to the byte.
    EXPECT_EQ(ink_shape(draw(font, "\xF0\x9F\x99\x82")).colour,
              ink_shape(draw(*load_font_file(emoji->file, size), "\xF0\x9F\x99\x82")).colour);
    // The emoji keeps its colours, and a skin tone or a variation selector stays with it.
    const CoverageMask face = draw(font, "\xF0\x9F\x99\x82");
    ASSERT_FALSE(face.colour.empty());
    EXPECT_EQ(draw(font, "\xF0\x9F\x99\x82\xEF\xB8\x8F").colour, face.colour);
    const TextBox thumb = font.text_bbox("\xF0\x9F\x91\x8D");                  // 👍
    const TextBox toned = font.text_bbox("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");  // 👍🏽
    EXPECT_LT(toned.width(), thumb.width() * 3 / 2) << "one glyph, not two";
}

TEST(Font, InkLiesExactlyWhereItWasMeasured) {
    const Font font = load_builtin_font(42);
    const std::string texts[] = {
        "Shop \xC2\xA9 2024 \xE2\x80\x93 Example",  // "Shop © 2024 – Example"
        "\xC3\x89t\xC3\xA9 gj\xC3\xB1",             // "Été gjñ"
        "fi ffl Ty",
        "\xCE\xA9\xD0\xB6\xD7\xA9",  // Greek, Cyrillic, Hebrew
        "e\xCC\x81",                 // e with a combining acute accent
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const TextBox measured = font.text_bbox(text);
        EXPECT_GT(measured.width(), 0);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{37, 11}}) {
            // The mask must be larger than the longest text at both positions; clipped ink would
            // shift an edge and look like a measuring error.
            CoverageMask mask(-50, -50, 3000, 300);
            font.draw_text(text, x, y, mask);
            const TextBox drawn = ink_of(mask);
            // The edges must agree exactly, so measuring and drawing may not round differently.
            // Moving the origin to (37, 11) may only shift the box by that much.
            EXPECT_EQ(drawn.left, measured.left + x);
            EXPECT_EQ(drawn.top, measured.top + y);
            EXPECT_EQ(drawn.right, measured.right + x);
            EXPECT_EQ(drawn.bottom, measured.bottom + y);
        }
    }
}

TEST(Font, OriginIsOnTheAscenderLine) {
    const Font font = load_builtin_font(100);
    // DejaVu Sans: ascender 1901/2048 em, capital height 1493/2048 em, baseline at the
    // ascender, so a capital's top is about 20 px below the origin line and its foot 93 px.
    const TextBox box = font.text_bbox("H");
    EXPECT_NEAR(box.top, 100.0 * (1901 - 1493) / 2048, 1.0);
    EXPECT_NEAR(box.bottom, 100.0 * 1901 / 2048, 1.0);
    EXPECT_GE(box.left, 0);
    EXPECT_LT(box.left, 15);
}

TEST(Font, ShapesAccentsSymbolsAndOtherScripts) {
    const Font font = load_builtin_font(40);
    // A code point the font has no glyph for draws the font's "missing" box.
    const CoverageMask missing = draw(font, "\xF4\x8F\xBF\xBD");  // U+10FFFD
    for (const char* text : {"\xC2\xA9", "\xE2\x80\x93", "\xC3\xA9", "\xCE\xA9", "\xD0\xB6"}) {
        SCOPED_TRACE(text);
        const CoverageMask mask = draw(font, text);
        EXPECT_GT(ink_of(mask).width(), 0);
        EXPECT_NE(mask.coverage, missing.coverage);
    }
    // The accent adds ink above the letter, whether precomposed or combining.
    const TextBox plain = font.text_bbox("e");
    const TextBox accented = font.text_bbox("\xC3\xA9");
    const TextBox combining = font.text_bbox("e\xCC\x81");
    // y grows downwards, so a smaller top is higher: the accent must rise at least 4 pixels above
    // the plain letter. The equal bottom below shows that the letter itself has not moved.
    EXPECT_LT(accented.top, plain.top - 3);
    EXPECT_EQ(accented.bottom, plain.bottom);
    EXPECT_NEAR(combining.top, accented.top, 2);

    // Without ligatures "fi" and "ffl" are the letters as typed: the first letter is drawn
    // unchanged, where a ligature would replace it with a joined glyph.
    for (const auto& [word, first] : {std::pair{"fi", "f"}, std::pair{"ffl", "f"}}) {
        SCOPED_TRACE(word);
        const CoverageMask whole = draw(font, word);
        const CoverageMask letter = draw(font, first);
        for (std::size_t i = 0; i < whole.coverage.size(); ++i) {
            // The letters that follow can only add coverage to the first one. ASSERT stops at the
            // first bad pixel, where EXPECT could report thousands.
            ASSERT_GE(whole.coverage[i], letter.coverage[i]) << "pixel " << i;
        }
    }
}

TEST(Font, WorksOnManyThreadsAtOnce) {
    const std::string text = "Quorvel \xC2\xA9 Shop";
    const CoverageMask expected = draw(load_builtin_font(30), text);
    TempDir dir;
    write_font(dir / "Fonts/arial.ttf");
    FontEnvironment environment;
    environment.windir = dir.path();
    // The system's fonts filling in, found anew for each font: "東京 🙂".
    const std::string other_scripts = "\xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x99\x82";
    const CoverageMask other_expected = draw(get_watermark_font(30), other_scripts);
    constexpr int thread_count = 8;
    std::vector<int> matches(thread_count, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                const Font font = get_watermark_font(30, base::OsKind::Windows, environment);
                const CoverageMask other = draw(get_watermark_font(30), other_scripts);
                matches[t] += draw(font, text).coverage == expected.coverage &&
                                      other.coverage == other_expected.coverage &&
                                      other.colour == other_expected.colour
                                  ? 1
                                  : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < thread_count; ++t) {
        EXPECT_EQ(matches[t], 10) << "thread " << t;
    }
}

}  // namespace
}  // namespace quorvel::engine
