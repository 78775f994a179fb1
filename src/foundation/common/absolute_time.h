#pragma once

// The process-wide absolute time as the lower layers read it (logging's timestamps): seconds
// since 2001-01-01 00:00:00 UTC. The real time unless the host installs another source (its
// manual clock in tests), so that nothing at the bottom depends on the host.

#include <cstdint>

namespace tavro::clock {

// Seconds between the Unix epoch and the absolute-time reference date.
inline constexpr double kUnixEpochToAbsolute = 978307200.0;

using Source = double (*)();

// The installed source's time, or the real time when none is installed.
double absolute_now();
// The real absolute time, whatever source is installed.
double real_absolute_now();
// The same time as microseconds since the Unix epoch, to the nearest (the log's time stamps);
// without a source, the system clock's, read cheaply where the processor allows (every log event
// reads it): within a microsecond of the system clock, never going back on a thread by less than
// the system clock itself steps.
std::int64_t unix_micros_now();
// Installs a source; nullptr goes back to the real time.
void set_source(Source source);

}  // namespace tavro::clock
