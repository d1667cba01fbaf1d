#include "engine/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb-ft.h>
#include <hb.h>

#include "base/text.h"
#include "engine/font_fallback.h"

namespace quorvel::engine {

namespace fs = std::filesystem;

namespace {

// Real fonts for Latin text are a few megabytes; anything far larger is not worth reading for
// every image.
constexpr std::uintmax_t FONT_FILE_LIMIT = std::uintmax_t{64} * 1024 * 1024;

// Ligatures would draw "fi" as one glyph; the watermark shows the letters as typed.
const hb_feature_t SHAPING_FEATURES[] = {
    {HB_TAG('l', 'i', 'g', 'a'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
    {HB_TAG('c', 'l', 'i', 'g'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END},
};

// One rendered glyph, placed relative to the text's origin on the ascender line: coverage
// bytes, or premultiplied RGBA for a glyph in colour.
struct GlyphImage {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int pitch = 0;  // bytes from one row to the next
    const unsigned char* pixels = nullptr;
    bool colour = false;

    std::uint8_t alpha(int column, int row) const {
        const unsigned char* pixel = pixels + static_cast<std::ptrdiff_t>(row) * pitch;
        return colour ? pixel[4 * column + 3] : pixel[column];
    }
};

// A coded character that belongs to the one before it (a joiner, a variation selector, a skin
// tone, an emoji tag, a combining mark): drawn from the same font, so that the two are shaped
// together.
bool continues_cluster(char32_t c) {
    if (c == 0x200C || c == 0x200D || c == 0x20E3 || (c >= 0xFE00 && c <= 0xFE0F) ||
        (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x1F3FB && c <= 0x1F3FF) ||
        (c >= 0xE0020 && c <= 0xE007F)) {
        return true;
    }
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
            return true;
        default:
            return false;
    }
}

// A picture glyph (premultiplied BGRA) at `scale`, as premultiplied RGBA: each new pixel the
// average of the old pixels it covers, by how much of each it covers.
std::vector<unsigned char> scaled_rgba(const FT_Bitmap& bitmap, double scale, int& width,
                                       int& height) {
    const int from_width = static_cast<int>(bitmap.width);
    const int from_height = static_cast<int>(bitmap.rows);
    width = std::max(1, static_cast<int>(std::lround(from_width * scale)));
    height = std::max(1, static_cast<int>(std::lround(from_height * scale)));
    const double step_x = static_cast<double>(from_width) / width;
    const double step_y = static_cast<double>(from_height) / height;
    std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * 4, 0);
    for (int y = 0; y < height; ++y) {
        const double y0 = y * step_y;
        const double y1 = y0 + step_y;
        for (int x = 0; x < width; ++x) {
            const double x0 = x * step_x;
            const double x1 = x0 + step_x;
            double sum[4] = {0, 0, 0, 0};
            for (int sy = static_cast<int>(y0); sy < from_height && sy < y1; ++sy) {
                const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
                const unsigned char* row =
                    bitmap.buffer + static_cast<std::ptrdiff_t>(sy) * bitmap.pitch;
                for (int sx = static_cast<int>(x0); sx < from_width && sx < x1; ++sx) {
                    const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
                    const unsigned char* bgra = row + 4 * static_cast<std::ptrdiff_t>(sx);
                    sum[0] += w * bgra[2];
                    sum[1] += w * bgra[1];
                    sum[2] += w * bgra[0];
                    sum[3] += w * bgra[3];
                }
            }
            unsigned char* pixel = out.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            for (int channel = 0; channel < 4; ++channel) {
                pixel[channel] = static_cast<unsigned char>(
                    std::clamp(std::lround(sum[channel] / (step_x * step_y)), 0L, 255L));
            }
        }
    }
    return out;
}

#ifdef _WIN32
// FreeType opens a file by a name in the ANSI code page, which cannot name every folder (a
// user's own font folder under a name in another script); the file is opened by its wide
// name here and read through a stream of FreeType's.
unsigned long read_font_stream(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                               unsigned long count) {
    auto* file = static_cast<std::FILE*>(stream->descriptor.pointer);
    if (_fseeki64(file, static_cast<long long>(offset), SEEK_SET) != 0) {
        return count == 0 ? 1 : 0;  // a seek reports failure as not zero
    }
    return count == 0 ? 0 : static_cast<unsigned long>(std::fread(buffer, 1, count, file));
}

void close_font_stream(FT_Stream stream) {
    std::fclose(static_cast<std::FILE*>(stream->descriptor.pointer));
    stream->descriptor.pointer = nullptr;
}
#endif

}  // namespace

// One face of a font file, at the font's pixel size.
struct FontFace {
    std::vector<unsigned char> owned_bytes;
    fs::path file;
    int index = 0;
#ifdef _WIN32
    FT_StreamRec stream{};  // FreeType reads it until the face is done
#endif
    FT_Face face = nullptr;
    hb_blob_t* blob = nullptr;
    hb_face_t* hb_face = nullptr;
    hb_font_t* hb_font = nullptr;
    // A face of colour pictures (emoji) comes in fixed sizes: its pictures are scaled by this
    // to the font's size. 0 for a scalable face.
    double picture_scale = 0;

    FontFace() = default;
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;
    ~FontFace() {
        if (hb_font != nullptr) {
            hb_font_destroy(hb_font);
        }
        if (hb_face != nullptr) {
            hb_face_destroy(hb_face);
        }
        if (blob != nullptr) {
            hb_blob_destroy(blob);
        }
        if (face != nullptr) {
            FT_Done_Face(face);
        }
    }

    bool has(char32_t c) const {
        const FT_UInt glyph = FT_Get_Char_Index(face, c);
        return glyph != 0;
    }

    FT_Error open_file(FT_Library library) {
#ifdef _WIN32
        std::FILE* opened = _wfopen(file.c_str(), L"rb");
        std::error_code error;
        const std::uintmax_t length = fs::file_size(file, error);
        if (opened == nullptr || error) {
            if (opened != nullptr) {
                std::fclose(opened);
            }
            return FT_Err_Cannot_Open_Resource;
        }
        stream.descriptor.pointer = opened;
        stream.size = static_cast<unsigned long>(length);
        stream.read = read_font_stream;
        stream.close = close_font_stream;
        FT_Open_Args args{};
        args.flags = FT_OPEN_STREAM;
        args.stream = &stream;
        return FT_Open_Face(library, &args, index, &face);
#else
        return FT_New_Face(library, file.c_str(), index, &face);
#endif
    }

    // False when the bytes (or, without bytes, the file) hold no face that FreeType can size:
    // scalable, or of colour pictures.
    bool open(FT_Library library, std::span<const unsigned char> bytes, int size) {
        const FT_Error error =
            bytes.empty() ? open_file(library)
                          : FT_New_Memory_Face(library, bytes.data(),
                                               static_cast<FT_Long>(bytes.size()), index, &face);
        if (error != 0) {
            face = nullptr;
            return false;
        }
        if (!size_face(size)) {
            return false;
        }
        if (bytes.empty()) {
            // Its tables are read as shaping needs them, not the whole file at once.
            hb_face = hb_ft_face_create_referenced(face);
        } else {
            blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                                  static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY,
                                  nullptr, nullptr);
            hb_face = hb_face_create(blob, static_cast<unsigned>(index));
        }
        hb_font = hb_font_create(hb_face);
        hb_font_set_scale(hb_font, size * 64, size * 64);
        return true;
    }

  private:
    bool size_face(int size) {
        if (FT_IS_SCALABLE(face)) {
            return face->units_per_EM != 0 &&
                   FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) == 0;
        }
        if (!FT_HAS_COLOR(face) || face->num_fixed_sizes == 0) {
            return false;
        }
        // The smallest picture size at least as large as the font's, else the largest.
        const FT_Pos wanted = static_cast<FT_Pos>(size) * 64;
        int best = 0;
        for (int i = 1; i < face->num_fixed_sizes; ++i) {
            const FT_Pos ppem = face->available_sizes[i].y_ppem;
            const FT_Pos best_ppem = face->available_sizes[best].y_ppem;
            const bool large_enough = ppem >= wanted;
            const bool best_large_enough = best_ppem >= wanted;
            if ((large_enough && (!best_large_enough || ppem < best_ppem)) ||
                (!large_enough && !best_large_enough && ppem > best_ppem)) {
                best = i;
            }
        }
        if (FT_Select_Size(face, best) != 0 || face->available_sizes[best].y_ppem <= 0) {
            return false;
        }
        picture_scale =
            static_cast<double>(wanted) / static_cast<double>(face->available_sizes[best].y_ppem);
        return true;
    }
};

struct Font::Impl {
    int size = 0;
    FT_Library library = nullptr;
    FT_Pos ascender = 0;  // 26.6 pixels of the font's own face, not rounded to whole pixels
    // The font's own face first, then those that filled in, in the order they were opened.
    std::vector<std::unique_ptr<FontFace>> faces;

    // Filling in: the system whose fonts fill in, the faces still to try, in order, the
    // characters fontconfig was asked about, and whether the built-in font is still to come
    // last. The system's fonts are looked for only once a text needs them.
    bool fills_in = false;
    base::OsKind fallback_os = base::OsKind::Other;
    FontEnvironment fallback_environment;
    bool listed = false;
    std::vector<FontFileFace> to_try;
    std::u32string asked;
    bool builtin_to_come = false;

    Impl() = default;
    // A copy would release the same handles a second time, and its view would still point into the
    // first object's buffer.
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    ~Impl() {
        faces.clear();
        if (library != nullptr) {
            FT_Done_FreeType(library);
        }
    }

    const FontFace& own() const { return *faces.front(); }

    // The font's own face. False when there is none that FreeType can size.
    bool open(std::unique_ptr<FontFace> face, std::span<const unsigned char> bytes) {
        if (FT_Init_FreeType(&library) != 0) {
            library = nullptr;
            return false;
        }
        if (!face->open(library, bytes, size)) {
            return false;
        }
        const FT_Face ft = face->face;
        // A face of pictures has no units of its own; its size's ascender is scaled instead.
        ascender = static_cast<FT_Pos>(std::llround(
            ft->units_per_EM != 0
                ? static_cast<double>(ft->ascender) * size * 64 / ft->units_per_EM
                : static_cast<double>(ft->size->metrics.ascender) * face->picture_scale));
        faces.push_back(std::move(face));
        return true;
    }

    bool any_face_has(char32_t c) const {
        return std::any_of(faces.begin(), faces.end(),
                           [c](const std::unique_ptr<FontFace>& face) { return face->has(c); });
    }

    // Opens the next face to try; false when there is none left.
    bool open_next_face() {
        while (!to_try.empty()) {
            auto face = std::make_unique<FontFace>();
            face->file = std::move(to_try.front().file);
            face->index = to_try.front().index;
            to_try.erase(to_try.begin());
            if (face->open(library, {}, size)) {
                faces.push_back(std::move(face));
                return true;
            }
        }
        if (builtin_to_come) {
            builtin_to_come = false;
            auto face = std::make_unique<FontFace>();
            if (face->open(library, builtin_font_data(), size)) {
                faces.push_back(std::move(face));
                return true;
            }
        }
        return false;
    }

    bool already_known(const FontFileFace& candidate) const {
        const auto same = [&candidate](const FontFileFace& other) { return other == candidate; };
        return std::any_of(to_try.begin(), to_try.end(), same) ||
               std::any_of(faces.begin(), faces.end(), [&](const std::unique_ptr<FontFace>& f) {
                   return same({f->file, f->index});
               });
    }

    // Opens faces until every character of the text that a face can draw has one.
    void fill_in(const std::u32string& text) {
        if (!fills_in) {
            return;
        }
        std::u32string missing;
        for (const char32_t c : text) {
            if (!continues_cluster(c) && !any_face_has(c) &&
                missing.find(c) == std::u32string::npos) {
                missing += c;
            }
        }
        if (missing.empty()) {
            return;
        }
        if (!listed) {
            listed = true;
            to_try = fallback_font_files(fallback_os, fallback_environment);
        }
        if (fallback_os == base::OsKind::Other) {
            std::u32string unasked;
            for (const char32_t c : missing) {
                if (asked.find(c) == std::u32string::npos) {
                    unasked += c;
                }
            }
            if (!unasked.empty()) {
                asked += unasked;
                // Before the built-in font, which comes last.
                for (FontFileFace& found : fonts_with_characters(unasked)) {
                    if (!already_known(found)) {
                        to_try.push_back(std::move(found));
                    }
                }
            }
        }
        const auto unresolved = [this, &missing] {
            return std::any_of(missing.begin(), missing.end(),
                               [this](char32_t c) { return !any_face_has(c); });
        };
        while (unresolved() && open_next_face()) {
        }
    }

    // The face of each character: the first that has it; a character that belongs to the one
    // before comes from that one's face while it has it (a joiner or selector always).
    std::vector<std::size_t> faces_of(const std::u32string& text) {
        fill_in(text);
        std::vector<std::size_t> chosen(text.size(), 0);
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char32_t c = text[i];
            if (i > 0 && continues_cluster(c) &&
                (!faces[chosen[i - 1]]->has(c)
                     ? !any_face_has(c) || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F)
                     : true)) {
                chosen[i] = chosen[i - 1];
                continue;
            }
            for (std::size_t f = 0; f < faces.size(); ++f) {
                if (faces[f]->has(c)) {
                    chosen[i] = f;
                    break;
                }
            }
        }
        return chosen;
    }

    // A glyph of a scalable face, rendered without hinting at the pen position.
    template <typename Visit>
    void visit_outline_glyph(const FontFace& face, unsigned glyph, FT_Pos x, FT_Pos y,
                             Visit& visit) const {
        // Layered colour glyphs are drawn in their outline's one colour.
        if (FT_Load_Glyph(face.face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0 ||
            face.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
            return;
        }
        // FreeType's y axis points up; moving the baseline down by the ascender puts the
        // origin line at y = 0, so bitmap rows count down from the origin.
        FT_Outline_Translate(&face.face->glyph->outline, x, y - ascender);
        if (FT_Render_Glyph(face.face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
            return;
        }
        const FT_GlyphSlot slot = face.face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.width == 0 || bitmap.rows == 0) {
            return;
        }
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            visit(GlyphImage{slot->bitmap_left, -slot->bitmap_top, static_cast<int>(bitmap.width),
                             static_cast<int>(bitmap.rows), bitmap.pitch, bitmap.buffer, false});
        }
    }

    // A colour picture of a face of fixed sizes, scaled to the font's size.
    template <typename Visit>
    void visit_picture_glyph(const FontFace& face, unsigned glyph, FT_Pos x, FT_Pos y,
                             Visit& visit) const {
        if (FT_Load_Glyph(face.face, glyph, FT_LOAD_COLOR) != 0) {
            return;
        }
        const FT_GlyphSlot slot = face.face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (slot->format != FT_GLYPH_FORMAT_BITMAP || bitmap.width == 0 || bitmap.rows == 0 ||
            bitmap.pixel_mode != FT_PIXEL_MODE_BGRA) {
            return;
        }
        int width = 0;
        int height = 0;
        const std::vector<unsigned char> rgba =
            scaled_rgba(bitmap, face.picture_scale, width, height);
        const double left = static_cast<double>(x) / 64 + slot->bitmap_left * face.picture_scale;
        const double top =
            static_cast<double>(ascender - y) / 64 - slot->bitmap_top * face.picture_scale;
        visit(GlyphImage{static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top)),
                         width, height, 4 * width, rgba.data(), true});
    }

    // Shapes the text, each run of characters with its face, and hands every glyph to
    // `visit`; measuring and drawing both go through here, so they agree to the pixel.
    template <typename Visit>
    void for_each_glyph(std::string_view utf8, Visit&& visit) {
        const std::u32string code_points = base::to_code_points(utf8);
        if (code_points.empty()) {
            return;
        }
        const std::vector<std::size_t> chosen = faces_of(code_points);
        FT_Pos pen_x = 0;
        FT_Pos pen_y = 0;
        std::size_t start = 0;
        while (start < code_points.size()) {
            std::size_t end = start + 1;
            while (end < code_points.size() && chosen[end] == chosen[start]) {
                ++end;
            }
            const FontFace& face = *faces[chosen[start]];
            hb_buffer_t* buffer = hb_buffer_create();
            // The whole text is the context of each run, so that letters join across runs.
            hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(code_points.data()),
                                static_cast<int>(code_points.size()), static_cast<unsigned>(start),
                                static_cast<int>(end - start));
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(face.hb_font, buffer, SHAPING_FEATURES, std::size(SHAPING_FEATURES));
            unsigned count = 0;
            const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
            const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
            for (unsigned i = 0; i < count; ++i) {
                const FT_Pos glyph_x = pen_x + positions[i].x_offset;
                const FT_Pos glyph_y = pen_y + positions[i].y_offset;
                pen_x += positions[i].x_advance;
                pen_y += positions[i].y_advance;
                if (face.picture_scale > 0) {
                    visit_picture_glyph(face, infos[i].codepoint, glyph_x, glyph_y, visit);
                } else {
                    visit_outline_glyph(face, infos[i].codepoint, glyph_x, glyph_y, visit);
                }
            }
            hb_buffer_destroy(buffer);
            start = end;
        }
    }

    const FontFace& face_for(char32_t character) {
        const std::u32string text(1, character);
        return *faces[faces_of(text).front()];
    }
};

// One byte per pixel, row by row, starting at zero coverage. The sides must not be negative, as
// they are converted to unsigned; multiplying after the conversion keeps a large area from
// overflowing int.
CoverageMask::CoverageMask(int left, int top, int width, int height)
    : left(left),
      top(top),
      width(width),
      height(height),
      coverage(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {}

const std::uint8_t* CoverageMask::colour_at(int x, int y) const {
    static constexpr std::uint8_t NONE[4] = {0, 0, 0, 0};
    if (colour.empty()) {
        return NONE;
    }
    return colour.data() + (static_cast<std::size_t>(y - top) * width + (x - left)) * 4;
}

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as deleting it through the unique_ptr requires. A
// moved-from Font has no Impl and may only be destroyed or assigned to.
Font::~Font() = default;
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;

int Font::size() const {
    return impl_->size;
}

bool Font::is_builtin() const {
    return impl_->own().file.empty();
}

const fs::path& Font::file() const {
    return impl_->own().file;
}

fs::path Font::file_for(char32_t character) const {
    return impl_->face_for(character).file;
}

int Font::face_index_for(char32_t character) const {
    return impl_->face_for(character).index;
}

TextBox Font::text_bbox(std::string_view text) const {
    bool any = false;
    TextBox box;
    impl_->for_each_glyph(text, [&](const GlyphImage& glyph) {
        for (int row = 0; row < glyph.height; ++row) {
            for (int column = 0; column < glyph.width; ++column) {
                if (glyph.alpha(column, row) == 0) {
                    continue;
                }
                const int x = glyph.left + column;
                const int y = glyph.top + row;
                if (!any) {
                    box = {x, y, x + 1, y + 1};
                    any = true;
                } else {
                    box.left = std::min(box.left, x);
                    box.top = std::min(box.top, y);
                    box.right = std::max(box.right, x + 1);
                    box.bottom = std::max(box.bottom, y + 1);
                }
            }
        }
    });
    return box;
}

void Font::draw_text(std::string_view text, int x, int y, CoverageMask& mask) const {
    impl_->for_each_glyph(text, [&](const GlyphImage& glyph) {
        const int glyph_left = x + glyph.left;
        const int glyph_top = y + glyph.top;
        const int from_x = std::max(glyph_left, mask.left);
        const int to_x = std::min(glyph_left + glyph.width, mask.left + mask.width);
        const int from_y = std::max(glyph_top, mask.top);
        const int to_y = std::min(glyph_top + glyph.height, mask.top + mask.height);
        if (from_x >= to_x || from_y >= to_y) {
            return;
        }
        if (glyph.colour && mask.colour.empty()) {
            mask.colour.assign(mask.coverage.size() * 4, 0);
        }
        for (int py = from_y; py < to_y; ++py) {
            const unsigned char* source =
                glyph.pixels + static_cast<std::ptrdiff_t>(py - glyph_top) * glyph.pitch;
            const std::size_t row = static_cast<std::size_t>(py - mask.top) * mask.width;
            for (int px = from_x; px < to_x; ++px) {
                const std::size_t at = row + static_cast<std::size_t>(px - mask.left);
                if (glyph.colour) {
                    // Over what colour glyphs drew there before, in premultiplied terms.
                    const unsigned char* add =
                        source + 4 * static_cast<std::ptrdiff_t>(px - glyph_left);
                    std::uint8_t* pixel = mask.colour.data() + at * 4;
                    const unsigned keep = 255U - add[3];
                    for (int channel = 0; channel < 4; ++channel) {
                        pixel[channel] = static_cast<std::uint8_t>(
                            std::min(255U, add[channel] + (pixel[channel] * keep + 127) / 255));
                    }
                    continue;
                }
                const unsigned add = source[px - glyph_left];
                std::uint8_t& pixel = mask.coverage[at];
                // Overlapping glyphs cover the union of their areas.
                pixel = static_cast<std::uint8_t>(pixel + add - (pixel * add + 127) / 255);
            }
        }
    });
}

Font load_builtin_font(int size) {
    auto impl = std::make_unique<Font::Impl>();
    impl->size = std::max(1, size);
    if (!impl->open(std::make_unique<FontFace>(), builtin_font_data())) {
        throw std::runtime_error("The built-in font could not be loaded.");
    }
    return Font(std::move(impl));
}

std::optional<Font> load_font_file(const fs::path& file, int size, int face_index) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        return std::nullopt;
    }
    const std::uintmax_t length = fs::file_size(file, error);
    if (error || length == 0 || length > FONT_FILE_LIMIT) {
        return std::nullopt;
    }
    auto face = std::make_unique<FontFace>();
    face->owned_bytes.resize(static_cast<std::size_t>(length));
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(face->owned_bytes.data()),
                 static_cast<std::streamsize>(length))) {
        return std::nullopt;
    }
    face->file = file;
    face->index = face_index;
    auto impl = std::make_unique<Font::Impl>();
    impl->size = std::max(1, size);
    const std::span<const unsigned char> bytes = face->owned_bytes;
    if (!impl->open(std::move(face), bytes)) {
        return std::nullopt;
    }
    return Font(std::move(impl));
}

Font with_fallbacks(Font font, base::OsKind os, const FontEnvironment& environment) {
    Font::Impl& impl = *font.impl_;
    impl.fills_in = true;
    impl.fallback_os = os;
    impl.fallback_environment = environment;
    impl.builtin_to_come = !font.is_builtin();
    return font;
}

namespace {

// A variable that is not set counts as empty.
fs::path environment_folder(const char* name) {
    return base::environment_path(name).value_or(fs::path());
}

// Folder values from the environment count only when absolute, as the XDG rules say: from
// the root, which is also how a Windows build reads "/usr/share" or "C:\Windows".
void add_absolute(std::vector<fs::path>& folders, const fs::path& folder) {
    if (folder.has_root_directory()) {
        folders.push_back(folder);
    }
}

template <typename Char>
bool same_name_ignoring_case(std::basic_string_view<Char> name, std::string_view wanted) {
    if (name.size() != wanted.size()) {
        return false;
    }
    const auto lower = [](auto c) {
        return c >= decltype(c)('A') && c <= decltype(c)('Z') ? decltype(c)(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lower(name[i]) != static_cast<Char>(lower(wanted[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

FontEnvironment FontEnvironment::from_process() {
    FontEnvironment environment;
    environment.windir = environment_folder("WINDIR");
    environment.system_root = environment_folder("SystemRoot");
    environment.local_app_data = environment_folder("LOCALAPPDATA");
    environment.home = environment_folder("HOME");
    environment.xdg_data_home = environment_folder("XDG_DATA_HOME");
    environment.xdg_data_dirs = base::path_to_utf8(environment_folder("XDG_DATA_DIRS"));
    return environment;
}

std::vector<fs::path> font_folders(base::OsKind os, const FontEnvironment& environment) {
    std::vector<fs::path> folders;
    switch (os) {
        case base::OsKind::Windows: {
            const fs::path& windows =
                environment.windir.empty() ? environment.system_root : environment.windir;
            add_absolute(folders, windows / "Fonts");
            // Fonts installed for the user alone, as Windows installs them for one who is not
            // an administrator.
            add_absolute(folders, environment.local_app_data / "Microsoft" / "Windows" / "Fonts");
            break;
        }
        case base::OsKind::MacOS:
            folders.emplace_back("/System/Library/Fonts");
            folders.emplace_back("/Library/Fonts");
            add_absolute(folders, environment.home / "Library" / "Fonts");
            break;
        case base::OsKind::Other: {
            if (environment.xdg_data_home.empty()) {
                add_absolute(folders, environment.home / ".local" / "share" / "fonts");
            } else {
                add_absolute(folders, environment.xdg_data_home / "fonts");
            }
            add_absolute(folders, environment.home / ".fonts");
            const std::string_view dirs = environment.xdg_data_dirs.empty()
                                              ? std::string_view("/usr/local/share:/usr/share")
                                              : std::string_view(environment.xdg_data_dirs);
            std::size_t start = 0;
            while (start <= dirs.size()) {
                const std::size_t end = std::min(dirs.find(':', start), dirs.size());
                const std::string_view entry = dirs.substr(start, end - start);
                if (!entry.empty()) {
                    add_absolute(folders, base::path_from_utf8(entry) / "fonts");
                }
                start = end + 1;
            }
            break;
        }
    }
    return folders;
}

std::vector<fs::path> find_font_files_named(base::OsKind os, const FontEnvironment& environment,
                                            std::span<const std::string_view> names) {
    std::vector<std::vector<fs::path>> found(names.size());
    for (const fs::path& folder : font_folders(os, environment)) {
        std::vector<std::vector<fs::path>> in_folder(names.size());
        std::error_code error;
        // Folder links are not followed: a link back up the tree would never end.
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                            error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            const auto name = it->path().filename().native();
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (same_name_ignoring_case<fs::path::value_type>(name, names[i])) {
                    in_folder[i].push_back(it->path());
                }
            }
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Listing order is the file system's; sorting keeps the choice the same every time.
            std::sort(in_folder[i].begin(), in_folder[i].end());
            found[i].insert(found[i].end(), in_folder[i].begin(), in_folder[i].end());
        }
    }
    std::vector<fs::path> files;
    for (const auto& matches : found) {
        files.insert(files.end(), matches.begin(), matches.end());
    }
    return files;
}

std::vector<fs::path> find_watermark_font_files(base::OsKind os,
                                                const FontEnvironment& environment) {
    return find_font_files_named(os, environment, WATERMARK_FONT_CANDIDATES);
}

Font get_watermark_font(int size, base::OsKind os, const FontEnvironment& environment) {
    for (const fs::path& file : find_watermark_font_files(os, environment)) {
        if (std::optional<Font> font = load_font_file(file, size)) {
            return with_fallbacks(std::move(*font), os, environment);
        }
    }
    return with_fallbacks(load_builtin_font(size), os, environment);
}

Font get_watermark_font(int size) {
    return get_watermark_font(size, base::current_os(), FontEnvironment::from_process());
}

}  // namespace quorvel::engine
