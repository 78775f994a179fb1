#pragma once

// Time for code that waits or keeps deadlines: the platform clock, which tests replace with a
// manual one.

namespace tavro::sys::clock {

// Seconds on the platform clock; only differences mean anything.
double now();
// Blocks the calling thread (a plain sleep; on a manual clock until it has been stepped on).
void sleep_for(double seconds);

}  // namespace tavro::sys::clock
