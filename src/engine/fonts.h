#pragma once

// The watermark's font: one of the usual system fonts when the machine has it, otherwise a
// scalable font compiled into the program, so that a machine without any fonts still draws.
// Text is shaped with HarfBuzz and rasterised with FreeType, without hinting, so that what is
// measured is exactly what is drawn.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace quorvel::engine {

inline constexpr std::string_view WATERMARK_FONT_CANDIDATES[] = {"arial.ttf", "segoeui.ttf",
                                                                 "calibri.ttf"};

// The ink of a text, in whole pixels relative to its origin on the font's ascender line:
// columns left..right-1 and rows top..bottom-1. All zero when the text leaves no ink.
struct TextBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// Coverage of a rectangle of a picture: 0 untouched, 255 covered fully by a glyph. Glyphs that
// bring their own colours (emoji) are kept apart, as premultiplied RGBA.
struct CoverageMask {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> coverage;  // width * height, row by row
    std::vector<std::uint8_t> colour;    // 4 * width * height; empty while no such glyph is drawn

    CoverageMask(int left, int top, int width, int height);
    std::uint8_t at(int x, int y) const {
        return coverage[static_cast<std::size_t>(y - top) * width + (x - left)];
    }
    // The premultiplied red, green, blue and alpha at (x, y): all 0 without colour glyphs.
    const std::uint8_t* colour_at(int x, int y) const;
};

struct FontEnvironment;

// A font at one pixel size: one face, and when made by with_fallbacks the faces that fill in
// what it lacks, each opened the first time a text needs it. It owns everything it uses (its
// own FreeType library and the fonts' data), so fonts on different threads never share state;
// one font is used on one thread at a time.
class Font {
  public:
    ~Font();
    Font(Font&&) noexcept;
    Font& operator=(Font&&) noexcept;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int size() const;
    bool is_builtin() const;
    // The file the font came from; empty for the built-in font.
    const std::filesystem::path& file() const;

    // The ink of the UTF-8 text drawn with its origin at (0, 0).
    TextBox text_bbox(std::string_view text) const;
    // Adds the glyphs of the text, origin at (x, y), to the mask; ink outside it is cut off.
    void draw_text(std::string_view text, int x, int y, CoverageMask& mask) const;

    // The file whose glyph draws `character` (empty for the built-in font), and the face
    // within it: the font's own, the first filling-in font that has it, or, when none has
    // it, the font's own again, whose "missing" glyph is then drawn.
    std::filesystem::path file_for(char32_t character) const;
    int face_index_for(char32_t character) const;

    struct Impl;

  private:
    explicit Font(std::unique_ptr<Impl> impl);
    friend Font load_builtin_font(int size);
    friend std::optional<Font> load_font_file(const std::filesystem::path& file, int size,
                                              int face_index);
    friend Font with_fallbacks(Font font, base::OsKind os, const FontEnvironment& environment);

    std::unique_ptr<Impl> impl_;
};

// The environment values that locate the system's font folders.
struct FontEnvironment {
    std::filesystem::path windir;         // %WINDIR%
    std::filesystem::path system_root;    // %SystemRoot%
    std::filesystem::path home;           // the user's home folder
    std::filesystem::path xdg_data_home;  // $XDG_DATA_HOME
    std::string xdg_data_dirs;            // $XDG_DATA_DIRS, folders separated by ':'

    static FontEnvironment from_process();
};

// Where the system keeps its fonts, in the order they are searched; every folder is searched
// with all its subfolders.
std::vector<std::filesystem::path> font_folders(base::OsKind os,
                                                const FontEnvironment& environment);

// Every file with one of the names (letter case aside) in the font folders: all matches of the
// first name, then of the second, and so on.
std::vector<std::filesystem::path> find_font_files_named(base::OsKind os,
                                                         const FontEnvironment& environment,
                                                         std::span<const std::string_view> names);
std::vector<std::filesystem::path> find_watermark_font_files(base::OsKind os,
                                                             const FontEnvironment& environment);

// The first candidate that loads at `size` pixels, else the built-in font at that size, with
// the system's fonts filling in the characters it lacks (with_fallbacks). Never fails for a
// missing or broken font file; it is skipped.
Font get_watermark_font(int size);
Font get_watermark_font(int size, base::OsKind os, const FontEnvironment& environment);

// The font with the system's fonts filling in the characters it lacks, as the system chooses
// them (font_fallback.h), and the built-in font after them.
Font with_fallbacks(Font font, base::OsKind os, const FontEnvironment& environment);

Font load_builtin_font(int size);
// None when the file cannot be read or is neither a scalable font nor one of colour pictures
// (emoji). `face_index` picks a face of a collection.
std::optional<Font> load_font_file(const std::filesystem::path& file, int size, int face_index = 0);

// The bytes of the font compiled into the program.
std::span<const unsigned char> builtin_font_data();

}  // namespace quorvel::engine
