/*
 * Converts direction and orientation enumerators to their command words and back, and writes
 * numbers and texts in the object notation's forms.
 */
#include "config/command_text.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

namespace tavro::config::command_text {
namespace {

// A value names a word only when it is a named variant with no data. The enumerator is the word's
// index, so each table must list its words in enumerator order; for example, "up" at index 2 reads
// as Direction value 2.
template <class E, size_t N>
std::optional<E> read_word(const Value& value, const std::string_view (&words)[N]) {
    auto named = as_named_variant(value);
    if (!named || !has_no_data(*named)) return std::nullopt;
    for (size_t i = 0; i < N; ++i) {
        if (named->name == words[i]) return static_cast<E>(i);
    }
    return std::nullopt;
}

constexpr std::string_view kDirections[] = {"left", "right", "up", "down"};
constexpr std::string_view kOrientations[] = {"horizontal", "vertical"};

}  // namespace

std::string_view word(model::size::Direction d) { return kDirections[static_cast<int>(d)]; }
std::string_view word(model::size::Orientation o) { return kOrientations[static_cast<int>(o)]; }

std::optional<model::size::Direction> read_direction(const Value& value) {
    return read_word<model::size::Direction>(value, kDirections);
}

std::optional<model::size::Orientation> read_orientation(const Value& value) {
    return read_word<model::size::Orientation>(value, kOrientations);
}

void append_f64(std::string& out, double value) {
    // NaN keeps its sign, so a negative NaN prints as -NaN.
    if (std::isnan(value)) {
        out += std::signbit(value) ? "-NaN" : "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    char buf[400];
    // Fixed format without a precision gives the shortest digits that read back as the same
    // double. For example, 2.0 gives "2" and then ".0" is added, while 0.25 stays "0.25".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string_view text(buf, ec == std::errc() ? static_cast<size_t>(end - buf) : 0);
    out += text;
    if (text.find('.') == std::string_view::npos) out += ".0";
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\'': out += "\\'"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += fmt::format("\\u{{{:x}}}", c);
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}  // namespace tavro::config::command_text
