/*
 * Converts between UTF-8 and code points, and builds trimming, cutting and validation on that
 * pair. Decoding never fails: a byte that starts no valid sequence becomes U+FFFD, so a text that
 * passes through both conversions comes out as valid UTF-8. Lengths are counted in code points,
 * which keeps a cut from splitting a character's bytes. The ASCII case functions work on the bytes
 * directly.
 */
#include "base/text.h"

#include <algorithm>
#include <utility>

namespace quorvel::base {

namespace {

// The code point of the UTF-8 sequence at s[i] and its length in bytes; a length of 0 where
// the bytes there are no valid sequence.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        return {b0, 1};
    }
    // C0 and C1 could only begin overlong forms and F5 upwards only values past the Unicode range,
    // so they keep length 0, as do continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
    }
    // Also catches a sequence cut off by the end of the text, before the loop reads past it.
    if (length == 0 || i + length > s.size()) {
        return {0, 0};
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return {0, 0};
        }
        // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends as
        // 0x20AC, the euro sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Reject overlong forms, surrogates and values past U+10FFFF.
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        return {0, 0};
    }
    return {cp, length};
}

}  // namespace

std::u32string to_code_points(std::string_view s) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is enough room.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto [cp, length] = code_point_at(s, i);
        if (length > 0) {
            out.push_back(cp);
            i += length;
        } else {
            out.push_back(U'\uFFFD');
            // Skips just one byte, so that a valid character right after a broken sequence is
            // kept: E2 82 41 gives U+FFFD twice and then "A".
            i += 1;
        }
    }
    return out;
}

std::string to_utf8(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            // The lead byte holds the upper bits and each following byte six more: U+00E9 becomes
            // C3 A9.
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    // The characters that count as white space in text editing: C0 separators and controls
    // 9-13 and 28-31, the space, NEL, no-break spaces and the Unicode space separators.
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim(std::string_view utf8) {
    const std::u32string cps = to_code_points(utf8);
    const auto first = std::find_if_not(cps.begin(), cps.end(), is_unicode_space);
    // For a text that is empty or all white space. Past this point a character to keep exists, so
    // the search from the end can't run past `first`.
    if (first == cps.end()) {
        return {};
    }
    // base() of the reverse iterator points just behind the last character to keep, as the end of
    // a range should.
    const auto last = std::find_if_not(cps.rbegin(), cps.rend(), is_unicode_space).base();
    return to_utf8(std::u32string(first, last));
}

std::string cut_code_points(std::string_view utf8, std::size_t limit) {
    std::u32string cps = to_code_points(utf8);
    if (cps.size() <= limit) {
        // A text within the limit comes back byte for byte, invalid bytes included; only a text
        // that is cut passes through the conversion.
        return std::string(utf8);
    }
    cps.resize(limit);
    return to_utf8(cps);
}

std::string trim_and_cut(std::string_view utf8, std::size_t limit) {
    // Trimming comes first, so that leading white space does not use up the limit.
    return cut_code_points(trim(utf8), limit);
}

bool is_valid_utf8(std::string_view bytes) {
    // An invalid byte comes back as the three bytes of U+FFFD and so differs from the input, while
    // a U+FFFD that was really in the text survives the round trip.
    return to_utf8(to_code_points(bytes)) == bytes;
}

std::string to_upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // The bytes of a multi-byte UTF-8 character are all 0x80 or above, so they are never
        // changed here.
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

std::string to_lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::filesystem::path path_from_utf8(std::string_view utf8) {
    // The char8_t string tells the path that the text is UTF-8; a plain char string would be read
    // in the system's own narrow encoding on Windows.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string s = path.u8string();
    return std::string(s.begin(), s.end());
}

}  // namespace quorvel::base
