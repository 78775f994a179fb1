#include "common/absolute_time.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tavro::clock {
namespace {

std::int64_t micros_of(double absolute) {
    return static_cast<std::int64_t>(std::llround((absolute + kUnixEpochToAbsolute) * 1e6));
}

TEST(AbsoluteTime, UnixMicrosFollowTheSourceOrTheSystemClock) {
    set_source(+[] { return 1000.25; });
    EXPECT_EQ(unix_micros_now(), (978'307'200 + 1000) * std::int64_t{1'000'000} + 250'000);
    set_source(nullptr);

    const double before = real_absolute_now();
    const std::int64_t now = unix_micros_now();
    const double after = real_absolute_now();
    EXPECT_GE(now, micros_of(before) - 1);
    EXPECT_LE(now, micros_of(after) + 1);
}

// Long enough for the cheap reading to take over from the system clock, and across several of the
// thread's anchors: every reading stays within a microsecond or two of the system clock read around
// it, and a thread's readings never go back.
TEST(AbsoluteTime, UnixMicrosStayWithTheSystemClockOverTime) {
    set_source(nullptr);
    const double start = real_absolute_now();
    std::int64_t previous = 0;
    int readings = 0;
    while (real_absolute_now() - start < 0.05) {
        const double before = real_absolute_now();
        const std::int64_t now = unix_micros_now();
        const double after = real_absolute_now();
        ASSERT_GE(now, micros_of(before) - 2) << readings;
        ASSERT_LE(now, micros_of(after) + 2) << readings;
        ASSERT_GE(now, previous) << readings;
        previous = now;
        ++readings;
    }
    EXPECT_GT(readings, 100);
}

}  // namespace
}  // namespace tavro::clock
