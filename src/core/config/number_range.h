#pragma once

// The ranges of the configuration's numbers. Both readers (TOML and the object notation) refuse a
// number outside its range with the same text, so a bad value never reaches a frame.

#include <string>
#include <string_view>

#include "common/result.h"

namespace tavro::config {

// The largest length of the configuration (the gaps, a group bar's thickness and border width),
// in points: no screen is wider or taller. A gap may also be negative down to its negation.
inline constexpr double kMaxLength = 16384.0;

enum class NumberRange {
    Any,     // read as written; its user limits it (scroll_sensitivity)
    Length,  // from 0 to kMaxLength (thickness, border_width)
    Gap,     // from -kMaxLength to kMaxLength (outer_gap, inner_gap): a negative gap overlaps
    Finite,  // any finite number (column_width_presets, filtered where they are used)
};

// The range of a number field of the configuration, by its name.
NumberRange number_range(std::string_view field);

// The value when it lies in its range, else the text that refuses it:
// "invalid value: floating point `NaN`, expected a length from 0 to 16384".
Result<double, std::string> check_number(NumberRange range, double value);

}  // namespace tavro::config
