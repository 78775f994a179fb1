/*
 * Checks the spring against exact expectations: elapsed_seconds saturating and counting exactly,
 * the viewport constants, and the critical closed form at 100 ms. It also covers monotonic
 * settling of a 100-point slide, the 10 ms minimum run, continuity across retarget and overshoot
 * in the underdamped branch. Every instant derives from the fixed kStart, so no test reads a real
 * clock.
 */
#include "model/spring.h"

#include <chrono>
#include <cmath>

#include <gtest/gtest.h>

namespace tavro::model::spring {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// One hour past the clock's epoch, so instants a few milliseconds before the start are still after
// the epoch.
const Instant kStart = Instant{} + std::chrono::hours(1);

TEST(Spring, ElapsedTimeSaturatesAndCountsNanoseconds) {
    EXPECT_EQ(elapsed_seconds(kStart, kStart - milliseconds(5)), 0.0);
    EXPECT_EQ(elapsed_seconds(kStart, kStart), 0.0);
    EXPECT_EQ(elapsed_seconds(kStart, kStart + std::chrono::seconds(2) + nanoseconds(500'000'000)),
              2.5);
    // 1 ns has whole part 0 and remainder 1, and 1.0 / 1e9 rounds to the same double as the
    // literal 1e-9, so exact equality holds.
    EXPECT_EQ(elapsed_seconds(kStart, kStart + nanoseconds(1)), 1e-9);
}

TEST(Spring, StartsAtRestAtItsOrigin) {
    auto s = SpringAnimation::critically_damped(0, 100, kStart);
    EXPECT_EQ(s.position_at(kStart), 0.0);
    EXPECT_EQ(s.velocity_at(kStart), 0.0);
    // An instant before the start counts as the start.
    EXPECT_EQ(s.position_at(kStart - milliseconds(3)), 0.0);
}

TEST(Spring, ViewportSpringConstants) {
    auto s = SpringAnimation::critically_damped(3, 7, kStart);
    EXPECT_EQ(s.from, 3.0);
    EXPECT_EQ(s.to, 7.0);
    EXPECT_EQ(s.initial_velocity, 0.0);
    EXPECT_EQ(s.response, 0.5);
    EXPECT_EQ(s.damping_fraction, 1.0);
    EXPECT_EQ(s.omega0, 12.566370614359172);
    EXPECT_EQ(s.omega0, 4 * M_PI);
    EXPECT_EQ(s.omega_d, 0.0);
    EXPECT_EQ(s.zeta, 1.0);
    EXPECT_EQ(s.start, kStart);
}

TEST(Spring, RisesMonotonicallyWithoutOvershootAndSettles) {
    auto s = SpringAnimation::critically_damped(0, 100, kStart);
    double previous = s.position_at(kStart);
    bool completed = false;
    // Sampled each millisecond for 2 s; with d0 = −100 and w0 ≈ 12.57 the distance drops below 0.5
    // near 0.6 s but the speed only near 0.81 s, so completion falls inside the loop.
    for (int ms = 1; ms <= 2000; ++ms) {
        const Instant now = kStart + milliseconds(ms);
        const double p = s.position_at(now);
        EXPECT_GE(p, previous) << "at " << ms << " ms";
        EXPECT_LE(p, 100.0) << "at " << ms << " ms";
        EXPECT_GE(s.velocity_at(now), 0.0);
        previous = p;
        completed = completed || s.is_complete(now);
    }
    EXPECT_TRUE(completed);
    EXPECT_TRUE(s.is_complete(kStart + std::chrono::seconds(2)));
}

TEST(Spring, MatchesTheClosedForm) {
    auto s = SpringAnimation::critically_damped(0, 100, kStart);
    const double t = 0.1;
    const double w0 = 12.566370614359172;
    // From 0 to 100 the offset is −100; at t = 0.1 the expected position is about 100 − 225.7 ·
    // 0.2846 ≈ 35.8.
    const double d0 = -100.0;
    EXPECT_DOUBLE_EQ(s.position_at(kStart + milliseconds(100)),
                     100.0 + ((w0 * d0) * t + d0) * std::exp(-w0 * t));
    EXPECT_DOUBLE_EQ(s.velocity_at(kStart + milliseconds(100)),
                     ((d0 * w0) - (t * (d0 * w0) + d0) * w0) * std::exp(-w0 * t));
}

TEST(Spring, NeverCompleteWithinTenMilliseconds) {
    // Distance already below half a point and no velocity, yet too early to call it done.
    auto s = SpringAnimation::critically_damped(99.8, 100, kStart);
    EXPECT_FALSE(s.is_complete(kStart + microseconds(5000)));
    // 9999 µs is just under kMinRunSeconds; at exactly 10 ms the elapsed time equals 0.01, which
    // is not below it, and the offset 0.2 and speed of about 0.28 are already under the
    // thresholds.
    EXPECT_FALSE(s.is_complete(kStart + microseconds(9999)));
    EXPECT_TRUE(s.is_complete(kStart + milliseconds(10)));
}

TEST(Spring, RetargetKeepsPositionAndVelocityContinuous) {
    auto s = SpringAnimation::critically_damped(0, 100, kStart);
    const Instant half = kStart + milliseconds(150);
    const double before = s.position_at(half);
    const double velocity_before = s.velocity_at(half);
    s.retarget(half, 300);
    EXPECT_EQ(s.from, before);
    EXPECT_EQ(s.to, 300.0);
    EXPECT_EQ(s.start, half);
    EXPECT_EQ(s.initial_velocity, velocity_before);
    EXPECT_EQ(s.position_at(half), before);
    // The velocity at the new start is recomputed as (u + d0·w0) − d0·w0, which can differ from u
    // in its last bits, hence the looser comparison.
    EXPECT_DOUBLE_EQ(s.velocity_at(half), velocity_before);
    EXPECT_NEAR(s.position_at(half + microseconds(10)), before, 0.05);
    EXPECT_NEAR(s.position_at(kStart + std::chrono::seconds(3)), 300.0, 0.01);
}

TEST(Spring, UnderdampedBranch) {
    SpringAnimation s{.from = 0,
                      .to = 10,
                      .initial_velocity = 0,
                      .response = 1,
                      .damping_fraction = 0.5,
                      .omega0 = 2 * M_PI,
                      .omega_d = 2 * M_PI * std::sqrt(1 - 0.25),
                      .zeta = 0.5,
                      .start = kStart};
    EXPECT_DOUBLE_EQ(s.position_at(kStart), 0.0);
    // At t = 0 the terms b·wd and z·w0·d0 cancel only up to rounding, so zero is checked with a
    // tolerance.
    EXPECT_NEAR(s.velocity_at(kStart), 0.0, 1e-12);
    // An under-damped spring overshoots its target.
    double highest = 0;
    // With zeta 0.5 the first peak comes at π / omega_d ≈ 0.58 s, inside the sampled second.
    for (int ms = 0; ms < 1000; ms += 5) {
        highest = std::fmax(highest, s.position_at(kStart + milliseconds(ms)));
    }
    EXPECT_GT(highest, 10.0);
}

}  // namespace
}  // namespace tavro::model::spring
