#pragma once

// Small pieces shared by the command readers and writers: the direction and orientation words,
// and the object notation's forms of numbers and texts.

#include <optional>
#include <string>
#include <string_view>

#include "config/model_kinds.h"
#include "config/value.h"

namespace tavro::config::command_text {

std::string_view word(model::size::Direction d);
std::string_view word(model::size::Orientation o);

// A word as text, or a one-entry table whose key is the word and whose value is unit.
std::optional<model::size::Direction> read_direction(const Value& value);
std::optional<model::size::Orientation> read_orientation(const Value& value);

// Shortest round-trip digits in positional notation, ".0" on whole values; inf, -inf, NaN.
void append_f64(std::string& out, double value);
// A text in double quotes with the notation's escapes.
void append_quoted(std::string& out, std::string_view text);

}  // namespace tavro::config::command_text
