#include "common/debug.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "common/geometry.h"

namespace tavro {
namespace {

// Floating-point numbers always show a fractional part or an exponent, whole or not, however
// large, and keep the sign of a negative zero.
TEST(DebugForm, FloatingPointNumbers) {
    const struct {
        double value;
        const char* form;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1440.0, "1440.0"},
        {-12.0, "-12.0"},
        {0.5, "0.5"},
        {-2.25, "-2.25"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "1e-07"},
        {999'999'999'999'999.0, "999999999999999.0"},
        {1e15, "1000000000000000.0"},
        {-1e15, "-1000000000000000.0"},
        {4'503'599'627'370'497.0, "4503599627370497.0"},
        {1e16, "1e+16"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(debug_f64(c.value), c.form) << c.form;
        EXPECT_EQ(fmt::format("{}", dbg(c.value)), c.form) << c.form;
    }
    EXPECT_EQ(fmt::format("{}", CGRect{{-0.0, 10}, {1440.5, 900}}),
              "CGRect { origin: CGPoint { x: -0.0, y: 10.0 }, size: CGSize { width: 1440.5, "
              "height: 900.0 } }");
}

// Integers written by hand read as fmt writes them, at every length and at both ends of the range.
TEST(DebugForm, Integers) {
    const std::int64_t signed_cases[] = {0,
                                         7,
                                         -7,
                                         10,
                                         99,
                                         -100,
                                         1440,
                                         123'456'789,
                                         std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::min()};
    for (std::int64_t value : signed_cases) {
        char text[kDecimalSize];
        EXPECT_EQ(std::string(text, print_decimal(text, value)), fmt::format("{}", value));
    }
    const std::uint64_t unsigned_cases[] = {0, 9, 10'000'000'000'000'000'000u,
                                            std::numeric_limits<std::uint64_t>::max()};
    for (std::uint64_t value : unsigned_cases) {
        char text[kDecimalSize];
        EXPECT_EQ(std::string(text, print_decimal(text, value)), fmt::format("{}", value));
    }
}

}  // namespace
}  // namespace tavro
