/*
 * Makes output file names in two ways. The first joins a stem, either the input's own or a cleaned
 * prefix with a number, to "_prepared" and counts upwards until the name is not taken in the
 * output folder. The second expands a typed pattern, which name_pattern_problem should have
 * accepted beforehand, because expansion reports no errors. compute_next_output_name runs the
 * whole first way to show a name in advance. No state is kept between calls, and no file is
 * created, so a returned name is not reserved.
 */
#include "engine/naming.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "base/numbers.h"
#include "base/text.h"
#include "settings/catalogue.h"

namespace quorvel::engine {

namespace fs = std::filesystem;

std::string_view extension_for_format(settings::OutputFormat output_format) {
    switch (output_format) {
        case settings::OutputFormat::Png:
            return ".png";
        case settings::OutputFormat::Webp:
            return ".webp";
        // JPG leaves the switch for the shared return, which also answers for a value outside the
        // enumerators.
        case settings::OutputFormat::Jpg:
            break;
    }
    return ".jpg";
}

// Each run of other characters becomes one hyphen, then hyphens at the ends are dropped: " Summer
// Sale! " is trimmed, turns into "Summer-Sale-" and ends as "Summer-Sale".
std::string create_safe_filename_prefix(std::string_view value) {
    const std::string trimmed = base::trim(value);
    std::string safe;
    bool in_run = false;
    // Every byte of a non-ASCII character is outside [A-Za-z0-9], so the whole character
    // joins the run and becomes part of one hyphen.
    for (char c : trimmed) {
        const bool keep =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (keep) {
            safe.push_back(c);
            in_run = false;
        } else if (!in_run) {
            safe.push_back('-');
            in_run = true;
        }
    }
    // A value of symbols only has become a single "-" here and gives an empty prefix, which
    // build_output_stem takes as no prefix.
    const auto first = safe.find_first_not_of('-');
    if (first == std::string::npos) {
        return {};
    }
    const auto last = safe.find_last_not_of('-');
    safe = safe.substr(first, last - first + 1);
    // Only ASCII got into `safe`, so cutting by bytes cannot split a character.
    if (safe.size() > settings::PREFIX_LENGTH_LIMIT) {
        safe.resize(settings::PREFIX_LENGTH_LIMIT);
    }
    return safe;
}

// A prefix replaces the original stem entirely: "Shoes" with number 7 gives "Shoes_007". Without
// one the number is ignored.
std::string build_output_stem(std::string_view original_stem, std::string_view filename_prefix,
                              long long sequence_number) {
    if (filename_prefix.empty()) {
        return std::string(original_stem);
    }
    return std::string(filename_prefix) + "_" + base::zero_padded(sequence_number, 3);
}

namespace {

// A lookup that fails does not throw: its status counts as not existing, so the name is taken as
// free.
bool entry_exists(const fs::path& path) {
    std::error_code error;
    // A dangling symbolic link also takes the name.
    return fs::exists(fs::symlink_status(path, error));
}

// The longest file name the folder takes, counted as the system counts it (bytes, or UTF-16
// units on Windows). Common file systems take 255; a folder that does not exist yet is
// assumed to be one of those.
std::size_t file_name_limit([[maybe_unused]] const fs::path& folder) {
#if defined(_PC_NAME_MAX)
    // pathconf gives -1 both for an error and for no fixed limit; either way 255 is used.
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (limit > 0) {
        return static_cast<std::size_t>(limit);
    }
#endif
    return 255;
}

// The file name made of `stem` and `ending`, the stem shortened by whole characters from its
// end until the name fits the limit: everything after the stem ("_prepared", the running
// number, the extension) is kept, and so is a prefix's numbering, which is never that long.
fs::path fitting_name(std::string stem, std::string_view ending, std::size_t limit) {
    // Each pass drops one character and measures again in native units, since UTF-8 bytes and
    // UTF-16 units differ in number. With a limit of 255, "_prepared.jpg" takes 13 bytes and
    // leaves 242 for the stem. An empty stem ends the loop even if the ending alone is too long.
    for (;;) {
        fs::path name = base::path_from_utf8(stem + std::string(ending));
        if (name.native().size() <= limit || stem.empty()) {
            return name;
        }
        while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) {
            stem.pop_back();  // continuation bytes of the last character
        }
        // The loop above may have emptied a malformed stem made of continuation bytes only, and
        // pop_back on an empty string is undefined.
        if (!stem.empty()) {
            stem.pop_back();
        }
    }
}

}  // namespace

fs::path create_unique_output_path(const fs::path& output_folder, std::string_view original_stem,
                                   std::string_view extension) {
    const std::size_t limit = file_name_limit(output_folder);
    const std::string stem(original_stem);
    fs::path candidate =
        output_folder / fitting_name(stem, "_prepared" + std::string(extension), limit);
    // The plain name counts as the first, so numbering starts at 2. Every try shortens the full
    // stem afresh, because a longer number leaves less room: of 255 bytes, "_prepared_2.jpg"
    // leaves 240 and "_prepared_10.jpg" 239.
    for (long long n = 2; entry_exists(candidate); ++n) {
        candidate =
            output_folder /
            fitting_name(stem, "_prepared_" + std::to_string(n) + std::string(extension), limit);
    }
    return candidate;
}

namespace {

bool is_pattern_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// Why a character cannot stand in a pattern, for the message.
std::string refused_character_problem(std::string_view character) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without this cast.
    const unsigned char first = static_cast<unsigned char>(character.front());
    if (first < 0x20 || first == 0x7F) {
        return "The name pattern cannot hold control characters.";
    }
    if (character == " ") {
        return "The name pattern cannot hold spaces: marketplaces refuse them in file names. "
               "Use \"-\" or \"_\" instead.";
    }
    std::string quoted = "\"";
    quoted += character;
    quoted += '"';
    if (character == "/" || character == "\\") {
        return "The name pattern cannot hold " + quoted + ": it separates folders.";
    }
    if (std::string_view(":*?\"<>|").find(character.front()) != std::string_view::npos) {
        return "The name pattern cannot hold " + quoted + ": file systems refuse it in names.";
    }
    return "The name pattern cannot hold " + quoted +
           ": marketplaces refuse it in file names. Use letters, digits, \"-\", \"_\" and "
           "\".\" besides the tokens.";
}

// The character that begins at `at`, whole (a UTF-8 sequence).
std::string_view character_at(std::string_view text, std::size_t at) {
    // Taking the whole sequence keeps the quoted character in the message valid UTF-8. `at` must
    // lie inside the text.
    std::size_t end = at + 1;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        ++end;
    }
    return text.substr(at, end - at);
}

bool is_token(std::string_view token) {
    return std::find(std::begin(NAME_PATTERN_TOKENS), std::end(NAME_PATTERN_TOKENS), token) !=
           std::end(NAME_PATTERN_TOKENS);
}

}  // namespace

// Reports only the first problem: the scan from left to right comes first, then the rules for the
// pattern as a whole.
std::optional<std::string> name_pattern_problem(std::string_view typed) {
    const std::string pattern = base::trim(typed);
    if (pattern.empty()) {
        return std::nullopt;
    }
    bool distinguishes = false;
    for (std::size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '{') {
            // Looking for either brace catches a second "{" before the "}": "{na{n}" is reported
            // as unclosed, not as an unknown token.
            const std::size_t close = pattern.find_first_of("{}", i + 1);
            if (close == std::string::npos || pattern[close] == '{') {
                return "The name pattern has a \"{\" without its \"}\".";
            }
            const std::string_view token = std::string_view(pattern).substr(i, close + 1 - i);
            if (!is_token(token)) {
                return "The name pattern has an unknown token \"" + std::string(token) +
                       "\". The tokens are {name}, {n}, {goal}, {folder} and {variant}.";
            }
            // {goal} and {folder} do not count, since photos of one folder and goal share them:
            // "{folder}_{goal}" is refused below.
            distinguishes =
                distinguishes || token == "{name}" || token == "{n}" || token == "{variant}";
            i = close + 1;
            continue;
        }
        // Reached only by a "}" outside a token, because a token's own brace is skipped with it.
        if (c == '}') {
            return "The name pattern has a \"}\" without its \"{\".";
        }
        if (!is_pattern_character(c)) {
            return refused_character_problem(character_at(pattern, i));
        }
        ++i;
    }
    if (pattern.front() == '.') {
        return "The name pattern cannot begin with \".\": such files are hidden.";
    }
    if (pattern.back() == '.') {
        return "The name pattern cannot end with \".\": the extension follows it.";
    }
    if (!distinguishes) {
        return "The name pattern needs {name}, {n} or {variant}, so that each photo gets a name "
               "of its own.";
    }
    return std::nullopt;
}

// Only the pattern is scanned, never the inserted values, so an input named "a{n}" keeps those
// braces in its output's name.
std::string expand_name_pattern(std::string_view typed, const NameTokens& tokens) {
    const std::string pattern = base::trim(typed);
    std::string stem;
    for (std::size_t i = 0; i < pattern.size();) {
        // A "{" that is never closed is copied as it stands.
        const std::size_t close = pattern[i] == '{' ? pattern.find('}', i) : std::string::npos;
        if (close == std::string::npos) {
            stem.push_back(pattern[i++]);
            continue;
        }
        const std::string_view token = std::string_view(pattern).substr(i, close + 1 - i);
        if (token == "{name}") {
            stem += tokens.name;
        } else if (token == "{n}") {
            stem += base::zero_padded(tokens.number, 3);
        } else if (token == "{goal}") {
            stem += tokens.goal;
        } else if (token == "{folder}") {
            stem += tokens.folder;
        } else if (token == "{variant}") {
            stem += tokens.variant;
        }
        i = close + 1;
    }
    return stem;
}

std::string variant_for(std::size_t place) {
    if (place == 0) {
        return "MAIN";
    }
    return "PT" + base::zero_padded(static_cast<long long>(place), 2);
}

// Unlike in a prefix, every refused character gets its own hyphen, and non-ASCII characters stay:
// "A: B/C" gives "A- B-C".
std::string goal_folder_name(std::string_view goal_name) {
    std::string name;
    for (const char c : goal_name) {
        const bool refused = static_cast<unsigned char>(c) < 0x20 ||
                             std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        name.push_back(refused ? '-' : c);
    }
    // Windows drops blanks and full stops at the end of a name.
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) {
        name.pop_back();
    }
    // A name of blanks and full stops only has nothing left by now, but the folder still needs a
    // name.
    return name.empty() ? std::string("Goal") : name;
}

std::string input_stem(const fs::path& input_path) {
    return base::path_to_utf8(input_path.filename().stem());
}

std::string compute_next_output_name(std::string_view format_text, std::string_view prefix_text,
                                     std::size_t first_selected_index,
                                     const std::vector<fs::path>& selected_files,
                                     std::string_view output_folder_text) {
    const std::string_view extension =
        extension_for_format(settings::parse_output_format(base::to_upper_ascii(format_text))
                                 .value_or(settings::OutputFormat::Jpg));
    const std::string prefix = create_safe_filename_prefix(prefix_text);

    std::string stem;
    if (!prefix.empty()) {
        // The index counts from 0 and the number from 1. "example" never shows, as the prefix is
        // not empty here.
        stem =
            build_output_stem("example", prefix, static_cast<long long>(first_selected_index) + 1);
    } else if (!selected_files.empty()) {
        // An index past the end falls back to the first file.
        const std::size_t index =
            first_selected_index < selected_files.size() ? first_selected_index : 0;
        stem = input_stem(selected_files[index]);
    } else {
        stem = "original-name";
    }

    const std::string folder_text = base::trim(output_folder_text);
    std::error_code error;
    // Blank text means the current folder. If that cannot be read, the path is empty and the name
    // is checked as a relative one.
    const fs::path folder =
        folder_text.empty() ? fs::current_path(error) : base::path_from_utf8(folder_text);
    return base::path_to_utf8(create_unique_output_path(folder, stem, extension).filename());
}

}  // namespace quorvel::engine
