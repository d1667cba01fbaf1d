#include "engine/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <hb.h>

#include "base/text.h"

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

// One rendered glyph, placed relative to the text's origin on the ascender line.
struct GlyphImage {
    int left = 0;
    int top = 0;
    const FT_Bitmap* bitmap = nullptr;
};

}  // namespace

struct Font::Impl {
    std::vector<unsigned char> owned_bytes;
    std::span<const unsigned char> bytes;
    fs::path file;
    int size = 0;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_blob_t* blob = nullptr;
    hb_face_t* hb_face = nullptr;
    hb_font_t* hb_font = nullptr;
    FT_Pos ascender = 0;  // 26.6 pixels, not rounded to whole pixels

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    ~Impl() {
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
        if (library != nullptr) {
            FT_Done_FreeType(library);
        }
    }

    // False when the bytes are not a scalable font that FreeType can size.
    bool open() {
        if (FT_Init_FreeType(&library) != 0) {
            library = nullptr;
            return false;
        }
        if (FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0,
                               &face) != 0) {
            face = nullptr;
            return false;
        }
        if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0 ||
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0) {
            return false;
        }
        ascender = static_cast<FT_Pos>(
            std::llround(static_cast<double>(face->ascender) * size * 64 / face->units_per_EM));

        blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                              nullptr);
        hb_face = hb_face_create(blob, 0);
        hb_font = hb_font_create(hb_face);
        hb_font_set_scale(hb_font, size * 64, size * 64);
        return true;
    }

    // Shapes the text and hands every glyph, rendered without hinting, to `visit`; measuring
    // and drawing both go through here, so they agree to the pixel.
    template <typename Visit>
    void for_each_glyph(std::string_view utf8, Visit&& visit) const {
        const std::u32string code_points = base::to_code_points(utf8);
        if (code_points.empty()) {
            return;
        }
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(code_points.data()),
                            static_cast<int>(code_points.size()), 0,
                            static_cast<int>(code_points.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(hb_font, buffer, SHAPING_FEATURES, std::size(SHAPING_FEATURES));

        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        FT_Pos pen_x = 0;
        FT_Pos pen_y = 0;
        for (unsigned i = 0; i < count; ++i) {
            const FT_Pos glyph_x = pen_x + positions[i].x_offset;
            const FT_Pos glyph_y = pen_y + positions[i].y_offset;
            pen_x += positions[i].x_advance;
            pen_y += positions[i].y_advance;
            if (FT_Load_Glyph(face, infos[i].codepoint, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) !=
                    0 ||
                face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
                continue;
            }
            // FreeType's y axis points up; moving the baseline down by the ascender puts the
            // origin line at y = 0, so bitmap rows count down from the origin.
            FT_Outline_Translate(&face->glyph->outline, glyph_x, glyph_y - ascender);
            if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
                continue;
            }
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            if (bitmap.width == 0 || bitmap.rows == 0 || bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
                continue;
            }
            visit(GlyphImage{face->glyph->bitmap_left, -face->glyph->bitmap_top, &bitmap});
        }
        hb_buffer_destroy(buffer);
    }
};

CoverageMask::CoverageMask(int left, int top, int width, int height)
    : left(left),
      top(top),
      width(width),
      height(height),
      coverage(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0) {}

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::~Font() = default;
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;

int Font::size() const {
    return impl_->size;
}

bool Font::is_builtin() const {
    return impl_->file.empty();
}

const fs::path& Font::file() const {
    return impl_->file;
}

TextBox Font::text_bbox(std::string_view text) const {
    bool any = false;
    TextBox box;
    impl_->for_each_glyph(text, [&](const GlyphImage& glyph) {
        const FT_Bitmap& bitmap = *glyph.bitmap;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            const unsigned char* line =
                bitmap.buffer + static_cast<std::ptrdiff_t>(row) * bitmap.pitch;
            for (unsigned column = 0; column < bitmap.width; ++column) {
                if (line[column] == 0) {
                    continue;
                }
                const int x = glyph.left + static_cast<int>(column);
                const int y = glyph.top + static_cast<int>(row);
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
        const FT_Bitmap& bitmap = *glyph.bitmap;
        const int glyph_left = x + glyph.left;
        const int glyph_top = y + glyph.top;
        const int from_x = std::max(glyph_left, mask.left);
        const int to_x =
            std::min(glyph_left + static_cast<int>(bitmap.width), mask.left + mask.width);
        const int from_y = std::max(glyph_top, mask.top);
        const int to_y =
            std::min(glyph_top + static_cast<int>(bitmap.rows), mask.top + mask.height);
        for (int py = from_y; py < to_y; ++py) {
            const unsigned char* source =
                bitmap.buffer + static_cast<std::ptrdiff_t>(py - glyph_top) * bitmap.pitch;
            std::uint8_t* target =
                mask.coverage.data() + static_cast<std::size_t>(py - mask.top) * mask.width;
            for (int px = from_x; px < to_x; ++px) {
                const unsigned add = source[px - glyph_left];
                std::uint8_t& pixel = target[px - mask.left];
                // Overlapping glyphs cover the union of their areas.
                pixel = static_cast<std::uint8_t>(pixel + add - (pixel * add + 127) / 255);
            }
        }
    });
}

Font load_builtin_font(int size) {
    auto impl = std::make_unique<Font::Impl>();
    impl->bytes = builtin_font_data();
    impl->size = std::max(1, size);
    if (!impl->open()) {
        throw std::runtime_error("The built-in font could not be loaded.");
    }
    return Font(std::move(impl));
}

std::optional<Font> load_font_file(const fs::path& file, int size) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        return std::nullopt;
    }
    const std::uintmax_t length = fs::file_size(file, error);
    if (error || length == 0 || length > FONT_FILE_LIMIT) {
        return std::nullopt;
    }
    auto impl = std::make_unique<Font::Impl>();
    impl->owned_bytes.resize(static_cast<std::size_t>(length));
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(impl->owned_bytes.data()),
                 static_cast<std::streamsize>(length))) {
        return std::nullopt;
    }
    impl->bytes = impl->owned_bytes;
    impl->file = file;
    impl->size = std::max(1, size);
    if (!impl->open()) {
        return std::nullopt;
    }
    return Font(std::move(impl));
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
    for (std::size_t i = 0; i < name.size(); ++i) {
        Char c = name[i];
        if (c >= Char('A') && c <= Char('Z')) {
            c = static_cast<Char>(c - Char('A') + Char('a'));
        }
        if (c != static_cast<Char>(wanted[i])) {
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

std::vector<fs::path> find_watermark_font_files(base::OsKind os,
                                                const FontEnvironment& environment) {
    constexpr std::size_t candidate_count = std::size(WATERMARK_FONT_CANDIDATES);
    std::vector<fs::path> found[candidate_count];
    for (const fs::path& folder : font_folders(os, environment)) {
        std::vector<fs::path> in_folder[candidate_count];
        std::error_code error;
        // Folder links are not followed: a link back up the tree would never end.
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                            error);
        for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            const auto name = it->path().filename().native();
            for (std::size_t i = 0; i < candidate_count; ++i) {
                if (same_name_ignoring_case<fs::path::value_type>(name,
                                                                  WATERMARK_FONT_CANDIDATES[i])) {
                    in_folder[i].push_back(it->path());
                }
            }
        }
        for (std::size_t i = 0; i < candidate_count; ++i) {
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

Font get_watermark_font(int size, base::OsKind os, const FontEnvironment& environment) {
    for (const fs::path& file : find_watermark_font_files(os, environment)) {
        if (std::optional<Font> font = load_font_file(file, size)) {
            return std::move(*font);
        }
    }
    return load_builtin_font(size);
}

Font get_watermark_font(int size) {
    return get_watermark_font(size, base::current_os(), FontEnvironment::from_process());
}

}  // namespace quorvel::engine
