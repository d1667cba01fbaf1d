#pragma once

// Text helpers shared by every layer. Texts are UTF-8 std::string; lengths and cuts count
// Unicode code points, and trimming removes every Unicode white-space character.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvel::base {

// Decodes UTF-8 leniently: an invalid byte becomes U+FFFD, so no input can make this fail.
std::u32string to_code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view code_points);

bool is_unicode_space(char32_t c);
std::string trim(std::string_view utf8);
std::string cut_code_points(std::string_view utf8, std::size_t limit);
// Trimmed first, then cut to its first `limit` code points: how typed texts are kept.
std::string trim_and_cut(std::string_view utf8, std::size_t limit);
bool is_valid_utf8(std::string_view bytes);

std::string to_upper_ascii(std::string_view s);
std::string to_lower_ascii(std::string_view s);

// Paths cross layers as std::filesystem::path; texts shown to the user are UTF-8.
std::filesystem::path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace quorvel::base
