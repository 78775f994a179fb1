#include "common/rounding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace tavro {
namespace {

// Bit for bit, so that the sign of zero and the NaN count too.
void expect_same_as_std(double v) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(round_half_away(v)),
              std::bit_cast<std::uint64_t>(std::round(v)))
        << "for " << v;
}

TEST(RoundHalfAway, MatchesStdRoundBitForBit) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kMax = std::numeric_limits<double>::max();
    const double cases[] = {
        // zeros, halves and their neighbours, both signs
        0.0, -0.0, 0.3, -0.3, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 2.4999999999999996,
        -2.4999999999999996, 0.49999999999999994, -0.49999999999999994, std::nextafter(0.5, 1.0),
        std::nextafter(-0.5, -1.0), 1e-320, -1e-320,
        // thirds of a screen, a screen's halves
        333.33333333333331, 666.66666666666663, 1439.5, -1439.5, 899.4,
        // large: where the last fraction goes, whole from 2^52 on, beyond a 64-bit integer
        1e15 + 0.5, -(1e15 + 0.5), 4503599627370495.5, -4503599627370495.5, 4503599627370496.0,
        4503599627370497.0, -4503599627370497.0, 9007199254740993.0, 1e19 + 4096, -1e19, 1e300,
        -1e300, kMax, -kMax, std::numeric_limits<double>::denorm_min(),
        // not numbers
        kInf, -kInf, std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::signaling_NaN()};
    for (double v : cases) expect_same_as_std(v);
}

TEST(RoundHalfAway, MatchesStdRoundOnHalvesAndNeighboursAcrossTheRange) {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> whole(-(std::int64_t{1} << 53),
                                                      std::int64_t{1} << 53);
    for (int i = 0; i < 20000; ++i) {
        // A half, its neighbours either side, and a frame coordinate scaled as on a retina screen.
        const double half = static_cast<double>(whole(random) >> (i % 54)) + 0.5;
        expect_same_as_std(half);
        expect_same_as_std(std::nextafter(half, 0.0));
        expect_same_as_std(std::nextafter(half, half * 2));
        expect_same_as_std(std::bit_cast<double>(random()));
    }
}

}  // namespace
}  // namespace tavro
