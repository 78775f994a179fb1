#pragma once

// The direction and orientation words shared by the command readers and writers.

#include <optional>
#include <string>
#include <string_view>

#include "command/layout_kinds.h"
#include "command/value.h"

namespace tavro::config::command_text {

std::string_view word(model::size::Direction d);
std::string_view word(model::size::Orientation o);

// A word as text, or a one-entry table whose key is the word and whose value is unit.
std::optional<model::size::Direction> read_direction(const Value& value);
std::optional<model::size::Orientation> read_orientation(const Value& value);

}  // namespace tavro::config::command_text
