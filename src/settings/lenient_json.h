#pragma once

// Reading JSON so that a value the JSON reader cannot hold costs only that value. The reader
// refuses a whole document for one number beyond the range of a double or one text with an
// unpaired surrogate escape, and a document nested without end costs memory and time.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvel::settings {

// The value of `text`, or none when it is not one JSON value. A number beyond the range of a
// double and a text with a \u escape of an unpaired surrogate are read as null (a key so
// written as ""); a number too small for a double reads as 0, as the reader has it. A container
// that would be nested deeper than `max_nesting` levels (the outermost is the first) is dropped
// with its key or from its list, and the rest is kept. Anything else that is wrong, inside a
// dropped container too, is left for the reader to judge.
std::optional<nlohmann::ordered_json> parse_lenient_json(std::string_view text, int max_nesting);

}  // namespace quorvel::settings
