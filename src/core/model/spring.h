#pragma once

// A damped spring that animates one value (the scroll viewport's offset) from one position to
// another. Time comes from the caller: every query takes the instant to evaluate at.

#include <chrono>

#include <fmt/format.h>

#include "common/debug.h"

namespace tavro::model::spring {

using Instant = std::chrono::steady_clock::time_point;

// Seconds from `start` to `now`, never negative.
double elapsed_seconds(Instant start, Instant now);

struct SpringAnimation {
    double from = 0.0;
    double to = 0.0;
    double initial_velocity = 0.0;  // points per second at `start`
    double response = 0.0;
    double damping_fraction = 0.0;
    double omega0 = 0.0;   // undamped angular frequency
    double omega_d = 0.0;  // damped angular frequency, used only below critical damping
    double zeta = 0.0;     // damping ratio
    Instant start{};

    // Critically damped, the spring of the scroll viewport: a slide of one to six screen widths
    // comes to rest (is_complete) in about 1.1 to 1.2 seconds.
    static SpringAnimation critically_damped(double from, double to, Instant start);

    double position_at(Instant now) const;
    double velocity_at(Instant now) const;
    // At rest: within half a point of `to` and slower than half a point per second, and never
    // within the first 10 ms.
    bool is_complete(Instant now) const;
    // Continues from the current position and velocity towards a new target.
    void retarget(Instant now, double target);

    bool operator==(const SpringAnimation&) const = default;
};

}  // namespace tavro::model::spring

template <>
struct fmt::formatter<tavro::model::spring::SpringAnimation> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const tavro::model::spring::SpringAnimation& s, Ctx& ctx) const {
        return fmt::format_to(
            ctx.out(),
            "SpringAnimation {{ from: {}, to: {}, initial_velocity: {}, response: {}, "
            "damping_fraction: {}, omega0: {}, omega_d: {}, zeta: {}, start: {}ns }}",
            tavro::dbg(s.from), tavro::dbg(s.to), tavro::dbg(s.initial_velocity),
            tavro::dbg(s.response), tavro::dbg(s.damping_fraction), tavro::dbg(s.omega0),
            tavro::dbg(s.omega_d), tavro::dbg(s.zeta), s.start.time_since_epoch().count());
    }
};
