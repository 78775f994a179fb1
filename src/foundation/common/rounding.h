#pragma once

// Rounding to whole numbers on hot paths (frames are rounded several times per window on every
// layout pass), written inline: the build targets plain x86-64, where std::round is a call into
// the maths library.

#include <cmath>
#include <cstdint>

namespace tavro {

// Exactly std::round: halves away from zero (2.5 -> 3, -2.5 -> -3, 0.49999999999999994 -> 0),
// the sign of a zero result kept (-0.3 -> -0.0), infinities passed through and NaN quieted.
[[gnu::always_inline]] inline double round_half_away(double v) {
    // From 2^52 on every double is whole already.
    constexpr double kAllWhole = 4503599627370496.0;
    // The addition quiets a signalling NaN as the library does and leaves the rest unchanged.
    if (!(std::fabs(v) < kAllWhole)) return v + 0.0;
    const double whole = static_cast<double>(static_cast<std::int64_t>(v));  // towards zero
    // Exact: the fraction is a multiple of v's last place and below 1.
    const double fraction = v - whole;
    double rounded = whole;
    if (fraction >= 0.5) {
        rounded += 1.0;
    } else if (fraction <= -0.5) {
        rounded -= 1.0;
    }
    return std::copysign(rounded, v);
}

}  // namespace tavro
