#pragma once

// The platform's absolute-time clock: seconds since 2001-01-01 00:00:00 UTC as a double. Timers
// and everything that waits take their time from here, so tests can replace it with a manual
// clock and step it. A manual clock is also the source of common/clock.h while installed, so
// logging's timestamps follow it.

#include <vector>

#include "common/absolute_time.h"

namespace tavro::posix::clock {

// Seconds between the Unix epoch and the absolute-time reference date.
inline constexpr double kUnixEpochToAbsolute = tavro::clock::kUnixEpochToAbsolute;

// The current absolute time: the manual clock's value while one is installed, else the real time.
double absolute_now();
// The real absolute time, whatever clock is installed.
double real_absolute_now();
// Whether a manual clock is installed (run loops then wait for timers only when it is stepped).
bool is_manual();

// Blocks the calling thread for that long: on the manual clock until it has been stepped to the
// wake-up time (or removed), else for real.
void sleep_for(double seconds);
// The wake-up times of the threads sleeping on the manual clock now, earliest first; lets a test
// step the clock exactly to the next one.
std::vector<double> sleepers();

// While alive, replaces the process-wide clock with a value that moves only when told to.
// Stepping it wakes every run loop, so a loop sleeping until a timer notices the new time.
class ManualClock {
public:
    explicit ManualClock(double start = 1000.0);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    double now() const;
    void set(double absolute_time);
    void advance(double seconds);
};

}  // namespace tavro::posix::clock
