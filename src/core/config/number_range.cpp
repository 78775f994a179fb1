/*
 * Checks configuration numbers against the range their field allows. number_range maps a field
 * name to a range, and unknown names get Any. check_number then returns the value unchanged, or
 * the refusal text that both readers report. NaN fails every comparison, so only Any lets it
 * through.
 */
#include "config/number_range.h"

#include <cmath>

#include <fmt/format.h>

#include "notation/writer.h"

namespace tavro::config {

// Names must match exactly. For example "Gap" or "outer-gap" falls through to Any and is not
// limited.
NumberRange number_range(std::string_view field) {
    if (field == "outer_gap" || field == "inner_gap") return NumberRange::Gap;
    if (field == "thickness" || field == "border_width") return NumberRange::Length;
    if (field == "column_width_presets") return NumberRange::Finite;
    return NumberRange::Any;
}

Result<double, std::string> check_number(NumberRange range, double value) {
    auto refuse = [&](std::string_view expected) {
        // The number as the object notation writes it, as the readers' other messages show it.
        std::string shown = "NaN";
        // erase() empties the preset "NaN" first, so any other value is shown only as append_f64
        // writes it.
        if (!std::isnan(value)) notation::append_f64(shown.erase(), value);
        return unexpected(
            fmt::format("invalid value: floating point `{}`, expected {}", shown, expected));
    };
    switch (range) {
    case NumberRange::Any: return value;
    case NumberRange::Length:
        // Written so that NaN is refused too.
        if (!(value >= 0.0 && value <= kMaxLength))
            return refuse(fmt::format("a length from 0 to {}", kMaxLength));
        return value;
    case NumberRange::Gap:
        if (!(value >= -kMaxLength && value <= kMaxLength))
            return refuse(fmt::format("a gap from {} to {}", -kMaxLength, kMaxLength));
        return value;
    case NumberRange::Finite:
        // Finite puts no bound on size: 1e300 passes, while infinities and NaN are refused.
        if (!std::isfinite(value)) return refuse("a finite number");
        return value;
    }
    // This is reached only for a value outside the enumerators; such a value is passed through
    // unchecked.
    return value;
}

}  // namespace tavro::config
