/*
 * Evaluates a damped spring in closed form: position and velocity come straight from the time
 * since start, the start offset from the target and the start velocity. Nothing is stepped, so
 * instants can be queried in any order. retarget rewrites the starting conditions from the current
 * motion, and is_complete applies the settle thresholds to both evaluations.
 */
#include "model/spring.h"

#include <cmath>
#include <cstdint>

namespace tavro::model::spring {
namespace {

constexpr double kSettleDistance = 0.5;
constexpr double kSettleVelocity = 0.5;
constexpr double kMinRunSeconds = 0.01;

}  // namespace

double elapsed_seconds(Instant start, Instant now) {
    if (now <= start) return 0.0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start).count();
    // Whole seconds and the nanosecond remainder are converted separately, so each part is exact
    // as a double; 2 s + 500,000,000 ns gives 2 + 0.5 = 2.5.
    const std::int64_t whole = ns / 1'000'000'000;
    const std::int64_t frac = ns % 1'000'000'000;
    return static_cast<double>(whole) + static_cast<double>(frac) / 1e9;
}

SpringAnimation SpringAnimation::critically_damped(double from, double to, Instant start) {
    return SpringAnimation{
        .from = from,
        .to = to,
        .initial_velocity = 0.0,
        .response = 0.5,
        .damping_fraction = 1.0,
        .omega0 = 12.566370614359172,  // 2π / response
        .omega_d = 0.0,
        .zeta = 1.0,
        .start = start,
    };
}

double SpringAnimation::position_at(Instant now) const {
    const double t = elapsed_seconds(start, now);
    // d0 is the start offset from the target, so at t = 0 both branches give displacement d0 and
    // the position is `from`.
    const double d0 = from - to;
    const double u = initial_velocity;
    const double w0 = omega0;
    double displacement;
    if (zeta < 1.0) {
        const double wd = omega_d;
        const double z = zeta;
        displacement = ((u + z * w0 * d0) / wd * std::sin(wd * t) + d0 * std::cos(wd * t)) *
                       std::exp(-z * w0 * t);
    } else {
        // The critically damped solution, also used above critical damping.
        displacement = ((u + w0 * d0) * t + d0) * std::exp(-w0 * t);
    }
    return to + displacement;
}

double SpringAnimation::velocity_at(Instant now) const {
    const double t = elapsed_seconds(start, now);
    const double d0 = from - to;
    const double u = initial_velocity;
    const double w0 = omega0;
    if (zeta < 1.0) {
        const double wd = omega_d;
        const double z = zeta;
        const double b = (u + z * w0 * d0) / wd;
        const double s = std::sin(wd * t);
        const double c = std::cos(wd * t);
        return (b * wd * c - wd * d0 * s - z * w0 * (b * s + d0 * c)) * std::exp(-z * w0 * t);
    }
    // Derivative of (b·t + d0)·e^(−w0·t); from rest (u = 0) at t = 0 it is d0·w0 − d0·w0 = 0.
    const double b = u + d0 * w0;
    return (b - (t * b + d0) * w0) * std::exp(-w0 * t);
}

bool SpringAnimation::is_complete(Instant now) const {
    if (elapsed_seconds(start, now) < kMinRunSeconds) return false;
    return std::fabs(position_at(now) - to) < kSettleDistance &&
           std::fabs(velocity_at(now)) < kSettleVelocity;
}

void SpringAnimation::retarget(Instant now, double target) {
    // Both evaluations read from, to and start, so they must run before any field is overwritten;
    // omega0 and zeta are kept, so the spring keeps its stiffness and damping.
    const double position = position_at(now);
    const double velocity = velocity_at(now);
    from = position;
    initial_velocity = velocity;
    to = target;
    start = now;
}

}  // namespace tavro::model::spring
