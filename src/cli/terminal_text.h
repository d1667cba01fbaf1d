#pragma once

// Texts from outside the program (file names, the messages that name them) made safe to show:
// a raw control character could move the cursor, recolour or retitle the terminal, or split
// one line of output into two.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::cli {

// Control characters and bytes that are not UTF-8 become visible escapes: "\t", "\n" and
// "\r"; "\x1B" for other C0 controls, DEL and invalid bytes (the byte's value); "\u009B" for
// C1 controls. Everything else, backslashes included, is kept as it is.
std::string escape_control_characters(std::string_view utf8);

// The columns a terminal gives a valid UTF-8 text without control characters: two for wide
// East Asian characters, none for combining marks.
std::size_t display_width(std::string_view utf8);

// The text itself when it fits into `columns`, otherwise its start and its end around "…",
// so that a file name keeps its extension.
std::string fit_to_width(std::string_view utf8, std::size_t columns);

}  // namespace quorvel::cli
