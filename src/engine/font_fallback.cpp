/*
 * Supplies the candidate faces that Font::Impl::fill_in opens when a text has characters its open
 * faces lack. Windows and macOS get a fixed list of names looked up once in the font folders,
 * whatever the characters; other systems get a fontconfig query for just the characters not asked
 * about before. Neither function opens a font, so a listed face may still fail to load and be
 * passed over.
 */
#include "engine/font_fallback.h"

#include <cstdint>
#include <memory>
#include <string>

#if defined(QUORVEL_HAVE_FONTCONFIG)
#include <fontconfig/fontconfig.h>
#endif

namespace quorvel::engine {

namespace fs = std::filesystem;

std::vector<FontFileFace> fallback_font_files(base::OsKind os, const FontEnvironment& environment) {
    std::span<const std::string_view> names;
    switch (os) {
        case base::OsKind::Windows:
            names = WINDOWS_FALLBACK_FONTS;
            break;
        case base::OsKind::MacOS:
            names = MACOS_FALLBACK_FONTS;
            break;
        case base::OsKind::Other:
            return {};
    }
    std::vector<FontFileFace> faces;
    for (fs::path& file : find_font_files_named(os, environment, names)) {
        // Face 0 alone is listed, so the further faces of a collection such as meiryo.ttc are not
        // tried.
        faces.push_back({std::move(file), 0});
    }
    return faces;
}

#if defined(QUORVEL_HAVE_FONTCONFIG)

namespace {

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct CharSetDeleter {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};

}  // namespace

std::vector<FontFileFace> fonts_with_characters(std::u32string_view characters) {
    std::vector<FontFileFace> faces;
    if (characters.empty() || !FcInit()) {
        return faces;
    }
    const std::unique_ptr<FcCharSet, CharSetDeleter> wanted(FcCharSetCreate());
    for (const char32_t c : characters) {
        FcCharSetAddChar(wanted.get(), static_cast<FcChar32>(c));
    }
    const std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted.get());
    // The configuration's rules, then the defaults, must be filled into the pattern before
    // FcFontSort can rank fonts against it.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // Sorted by how well each font matches, those that add nothing to the ones before left out.
    const std::unique_ptr<FcFontSet, FontSetDeleter> sorted(
        FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result));
    if (!sorted) {
        return faces;
    }
    for (int i = 0; i < sorted->nfont; ++i) {
        FcPattern* font = sorted->fonts[i];
        FcChar8* file = nullptr;
        FcCharSet* has = nullptr;
        int index = 0;
        // Both pointers refer to data owned by `sorted`, so the path is copied out before the set
        // is destroyed.
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
            FcPatternGetCharSet(font, FC_CHARSET, 0, &has) != FcResultMatch) {
            continue;
        }
        // A pattern without an index leaves the 0 set above.
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        // The sort also returns fonts with none of the characters. One match is enough: asked for
        // a kanji and an emoji, a font with only the emoji is kept.
        bool useful = false;
        for (const char32_t c : characters) {
            useful = useful || FcCharSetHasChar(has, static_cast<FcChar32>(c));
        }
        if (useful) {
            faces.push_back({fs::path(reinterpret_cast<const char*>(file)), index});
        }
    }
    return faces;
}

#else

// With nothing listed, fill_in goes straight on to the built-in font, if that is still to come.
std::vector<FontFileFace> fonts_with_characters(std::u32string_view) {
    return {};
}

#endif

}  // namespace quorvel::engine
