/*
 * Maps direction and orientation enumerators to their command words by index. It reads them back
 * from a configuration value, accepting only a named variant with no data whose name is in the
 * table.
 */
#include "command/command_text.h"

namespace tavro::config::command_text {
namespace {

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

// The enumerator's value indexes the table, so the word order must follow the enumerators:
// Direction 0 is "left" and 3 is "down".
std::string_view word(model::size::Direction d) { return kDirections[static_cast<int>(d)]; }
std::string_view word(model::size::Orientation o) { return kOrientations[static_cast<int>(o)]; }

std::optional<model::size::Direction> read_direction(const Value& value) {
    return read_word<model::size::Direction>(value, kDirections);
}

std::optional<model::size::Orientation> read_orientation(const Value& value) {
    return read_word<model::size::Orientation>(value, kOrientations);
}

}  // namespace tavro::config::command_text
