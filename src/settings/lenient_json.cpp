#include "settings/lenient_json.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvel::settings {

namespace {

using json = nlohmann::ordered_json;

// The code unit of the escape \uXXXX at `at`, or none when no such escape stands there.
std::optional<unsigned> escaped_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return std::nullopt;
    }
    unsigned unit = 0;
    const char* digits = text.data() + at + 2;
    const std::from_chars_result result = std::from_chars(digits, digits + 4, unit, 16);
    if (result.ec != std::errc() || result.ptr != digits + 4) {
        return std::nullopt;
    }
    return unit;
}

bool is_high_surrogate(unsigned unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(unsigned unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Just past the closing quote of the text that opens at `start`, or npos when the document
// ends first.
std::size_t text_token_end(std::string_view text, std::size_t start) {
    for (std::size_t i = start + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

bool has_unpaired_surrogate(std::string_view token) {
    for (std::size_t i = 1; i < token.size(); ++i) {
        if (token[i] != '\\') {
            continue;
        }
        const std::optional<unsigned> unit = escaped_unit(token, i);
        if (!unit) {
            ++i;  // a one-letter escape
        } else if (is_low_surrogate(*unit)) {
            return true;
        } else if (is_high_surrogate(*unit)) {
            const std::optional<unsigned> next = escaped_unit(token, i + 6);
            if (!next || !is_low_surrogate(*next)) {
                return true;
            }
            i += 11;
        } else {
            i += 5;
        }
    }
    return false;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The power of ten of the leading digit of the mantissa that starts at `i` (12.5 gives 1,
// 0.05 gives -2, none for zeros only); `i` ends just past the mantissa.
std::optional<long long> mantissa_magnitude(std::string_view token, std::size_t& i) {
    std::optional<long long> magnitude;
    const std::size_t integer_start = i;
    while (i < token.size() && is_digit(token[i])) {
        ++i;
    }
    for (std::size_t k = integer_start; k < i && !magnitude; ++k) {
        if (token[k] != '0') {
            magnitude = static_cast<long long>(i - k) - 1;
        }
    }
    if (i >= token.size() || token[i] != '.') {
        return magnitude;
    }
    const std::size_t fraction_start = ++i;
    for (; i < token.size() && is_digit(token[i]); ++i) {
        if (!magnitude && token[i] != '0') {
            magnitude = -static_cast<long long>(i - fraction_start) - 1;
        }
    }
    return magnitude;
}

// The exponent that starts at `i` (after the mantissa; 0 when there is none), saturated far
// beyond the range of a double.
long long exponent_from(std::string_view token, std::size_t i) {
    constexpr long long SATURATED = 1'000'000'000;
    if (i >= token.size() || (token[i] != 'e' && token[i] != 'E')) {
        return 0;
    }
    ++i;
    const bool negative = i < token.size() && token[i] == '-';
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) {
        ++i;
    }
    long long exponent = 0;
    for (; i < token.size() && is_digit(token[i]); ++i) {
        exponent = std::min(SATURATED, exponent * 10 + (token[i] - '0'));
    }
    return negative ? -exponent : exponent;
}

// The power of ten of the leading digit of a JSON number (1e400 gives 400, 0.05 gives -2),
// saturated far beyond the range of a double.
long long decimal_magnitude(std::string_view token) {
    std::size_t i = !token.empty() && token[0] == '-' ? 1 : 0;
    const std::optional<long long> magnitude = mantissa_magnitude(token, i);
    return magnitude.value_or(0) + exponent_from(token, i);
}

// Too large for a double; a number too small for one reads as 0, as the reader has it.
bool overflows_double(std::string_view token) {
    double value = 0;
    const std::from_chars_result result =
        std::from_chars(token.data(), token.data() + token.size(), value);
    return result.ec == std::errc::result_out_of_range && decimal_magnitude(token) > 0;
}

bool is_number_character(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

bool is_followed_by_colon(std::string_view text, std::size_t at) {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
        ++at;
    }
    return at < text.size() && text[at] == ':';
}

// The JSON reader refuses a whole document for one number beyond the range of a double or
// one text with an unpaired surrogate. Such a value becomes null here, and such a key "" (a
// key that nothing reads), before the reader sees them. Anything else, wrong or not, is left
// for the reader to judge.
std::string with_unreadable_values_as_null(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t end = text_token_end(text, i);
            if (end == std::string_view::npos) {
                out.append(text.substr(i));
                break;
            }
            const std::string_view token = text.substr(i, end - i);
            if (!has_unpaired_surrogate(token)) {
                out.append(token);
            } else {
                out.append(is_followed_by_colon(text, end) ? "\"\"" : "null");
            }
            i = end;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i + 1;
            while (end < text.size() && is_number_character(text[end])) {
                ++end;
            }
            const std::string_view token = text.substr(i, end - i);
            out.append(overflows_double(token) ? std::string_view("null") : token);
            i = end;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

// Builds the document from the reader's events, with containers up to a number of levels
// deep. A container deeper than that is skipped whole, counted but never built: that one value
// is lost, its neighbours stay, and a deep document costs no memory.
class NestingLimitedBuilder {
  public:
    explicit NestingLimitedBuilder(int max_nesting)
        : max_nesting_(static_cast<std::size_t>(std::max(0, max_nesting))) {}

    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(number_integer_t value) { return add(value); }
    bool number_unsigned(number_unsigned_t value) { return add(value); }
    bool number_float(number_float_t value, const string_t&) { return add(value); }
    bool string(string_t& value) { return add(std::move(value)); }
    bool binary(binary_t& value) { return add(json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t& name) {
        if (skipped_ == 0) {
            key_ = std::move(name);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

    json& document() { return document_; }

  private:
    // Places the value into the innermost open container and returns where it went.
    json* place(json value) {
        if (open_.empty()) {
            document_ = std::move(value);
            return &document_;
        }
        json& container = *open_.back();
        if (container.is_object()) {
            json& slot = container[key_];
            slot = std::move(value);
            return &slot;
        }
        container.push_back(std::move(value));
        return &container.back();
    }
    bool add(json value) {
        if (skipped_ == 0) {
            place(std::move(value));
        }
        return true;
    }
    // A container's address stays valid while it is open: its own container gets nothing
    // new before it closes.
    bool open(json empty) {
        if (skipped_ > 0 || open_.size() >= max_nesting_) {
            ++skipped_;
        } else {
            open_.push_back(place(std::move(empty)));
        }
        return true;
    }
    bool close() {
        if (skipped_ > 0) {
            --skipped_;
        } else {
            open_.pop_back();
        }
        return true;
    }

    std::size_t max_nesting_;
    json document_;
    std::vector<json*> open_;
    std::size_t skipped_ = 0;
    string_t key_;
};

}  // namespace

std::optional<json> parse_lenient_json(std::string_view text, int max_nesting) {
    NestingLimitedBuilder builder(max_nesting);
    if (!json::sax_parse(with_unreadable_values_as_null(text), &builder)) {
        return std::nullopt;
    }
    return std::move(builder.document());
}

}  // namespace quorvel::settings
