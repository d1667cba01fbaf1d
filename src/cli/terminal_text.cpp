/*
 * Prepares UTF-8 text for display in a terminal. Escaping walks the bytes and replaces control
 * characters and invalid bytes; measuring adds up the columns of the code points; fitting uses the
 * same widths to cut out the middle of a text that is too long. Text from outside should be
 * escaped first and measured afterwards, since escapes change its width.
 */
#include "cli/terminal_text.h"

#if defined(_WIN32)
#include <glib.h>
#else
#include <locale.h>
#include <wchar.h>
#endif

#include <cstdio>

#include "base/text.h"

namespace quorvel::cli {
namespace {

constexpr std::string_view ELLIPSIS = "…";

// The length of the one well-formed UTF-8 sequence that `bytes` starts with, or 0.
std::size_t sequence_length(std::string_view bytes) {
    // `bytes` must not be empty; the caller's loop ensures it.
    const auto lead = static_cast<unsigned char>(bytes.front());
    std::size_t length = 0;
    if (lead < 0x80) {
        length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    }
    // The first byte only promises a length. E2 80 at the end of a text promises 3 bytes but has
    // 2, so the result is 0; the full check then rejects wrong bytes after the first.
    if (length == 0 || length > bytes.size() || !base::is_valid_utf8(bytes.substr(0, length))) {
        return 0;
    }
    return length;
}

std::string hex_escape(const char* prefix, unsigned value, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s%0*X", prefix, digits, value);
    return buffer;
}

#if defined(_WIN32)
// Windows has no wcwidth; GLib's Unicode tables tell the same wide and zero-width characters.
int code_point_width(char32_t code_point) {
    const auto character = static_cast<gunichar>(code_point);
    if (g_unichar_iszerowidth(character)) {
        return 0;
    }
    return g_unichar_iswide(character) ? 2 : 1;
}
#else
// wcwidth answers for the calling thread's character set; the texts are UTF-8 whatever the
// user's locale is, so ask a UTF-8 locale, on this thread only.
int code_point_width(char32_t code_point) {
    // Created once and kept for the life of the program.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    // Without that locale each character counts as one column, so wide ones are measured too
    // narrow.
    if (utf8 == locale_t{}) {
        return 1;
    }
    const locale_t previous = uselocale(utf8);
    const int width = wcwidth(static_cast<wchar_t>(code_point));
    // The thread gets its own locale back, so that other code on it is not affected.
    uselocale(previous);
    return width < 0 ? 1 : width;
}
#endif

}  // namespace

std::string escape_control_characters(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const std::size_t length = sequence_length(utf8);
        const auto lead = static_cast<unsigned char>(utf8.front());
        // Only one byte is consumed, so reading resumes right after it: FF 41 becomes "\xFF"
        // followed by "A".
        if (length == 0) {
            out += hex_escape("\\x", lead, 2);
            utf8.remove_prefix(1);
            continue;
        }
        if (length == 1 && (lead < 0x20 || lead == 0x7F)) {
            switch (lead) {
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                default:
                    out += hex_escape("\\x", lead, 2);
            }
        } else if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(utf8[1]) < 0xA0) {
            out += hex_escape("\\u", static_cast<unsigned char>(utf8[1]), 4);
        } else {
            out.append(utf8.substr(0, length));
        }
        utf8.remove_prefix(length);
    }
    return out;
}

std::size_t display_width(std::string_view utf8) {
    std::size_t width = 0;
    for (char32_t code_point : base::to_code_points(utf8)) {
        width += static_cast<std::size_t>(code_point_width(code_point));
    }
    return width;
}

std::string fit_to_width(std::string_view utf8, std::size_t columns) {
    if (display_width(utf8) <= columns) {
        return std::string(utf8);
    }
    if (columns == 0) {
        return "";
    }
    // The end gets the smaller half: it holds the extension, the start tells names apart.
    const std::u32string code_points = base::to_code_points(utf8);
    // One column is kept for the ellipsis. With 10 columns the room is 9, of which the start may
    // take 9 - 4 = 5.
    const std::size_t room = columns - 1;
    std::size_t head = 0;
    std::size_t head_width = 0;
    for (; head < code_points.size(); ++head) {
        const auto width = static_cast<std::size_t>(code_point_width(code_points[head]));
        if (head_width + width > room - room / 2) {
            break;
        }
        head_width += width;
    }
    // What the start could not use, as when a wide character did not fit, goes to the end.
    const std::size_t tail_room = room - head_width;
    std::size_t tail = code_points.size();
    // Stopping at `head` keeps the two parts from overlapping.
    for (std::size_t used = 0; tail > head; --tail) {
        const auto width = static_cast<std::size_t>(code_point_width(code_points[tail - 1]));
        if (used + width > tail_room) {
            break;
        }
        used += width;
    }
    return base::to_utf8(std::u32string_view(code_points).substr(0, head)) + std::string(ELLIPSIS) +
           base::to_utf8(std::u32string_view(code_points).substr(tail));
}

}  // namespace quorvel::cli
